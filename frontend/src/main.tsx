import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource-variable/inter";
import "./index.css";
import { App } from "./app/app";
import { installFailureLogging } from "./app/failure-logging";
import { applyRememberedColorScheme } from "./app/window-theme";

installFailureLogging();
applyRememberedColorScheme(document.documentElement, window.localStorage);

const container = document.getElementById("root");
if (container === null) {
  throw new Error("The page has no root element to render into.");
}

createRoot(container).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
