import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource-variable/inter";
import "./index.css";
import { App } from "./app/app";
import { installFailureLogging } from "./app/failure-logging";
import { applyRememberedColorScheme } from "./app/window-theme";
import { pageStorage } from "./bridge/preferences";

installFailureLogging();
applyRememberedColorScheme(document.documentElement, pageStorage());

const container = document.getElementById("root");
if (container === null) {
  throw new Error("The page has no root element to render into.");
}

createRoot(container).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
