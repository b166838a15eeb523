import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// The test DOM has no layout, and no ResizeObserver. Tooltips and popovers
// measure their trigger with one when they open, which a click's pointer
// events can do on a slow machine before the click lands; an observer that
// never reports keeps that from throwing there.
if (typeof globalThis.ResizeObserver === "undefined") {
  const nothing = (): void => undefined;
  globalThis.ResizeObserver = class {
    observe = nothing;
    unobserve = nothing;
    disconnect = nothing;
  };
}

afterEach(() => {
  cleanup();
  delete window.__QUORVANE_HOST__;
  delete window.__quorvane;
});
