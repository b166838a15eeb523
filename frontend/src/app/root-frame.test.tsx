import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { App } from "./app";

describe("root frame", () => {
  it("shows the product name and a Settings button in the header", () => {
    render(<App />);

    const header = screen.getByRole("banner");
    expect(header).toHaveTextContent("Quorvane");
    expect(screen.getByRole("button", { name: "Settings" })).toBeInTheDocument();
    expect(screen.getByRole("main")).toBeEmptyDOMElement();
  });
});
