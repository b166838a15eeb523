import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The host serves the built page from its own scheme (quorvane://app/index.html)
// under a strict content-security policy: every asset must come from that same
// origin, with no inline scripts and no eval. An absolute base keeps asset URLs
// valid whatever client-side path the window is showing.
export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    // Fonts must be files served by the host, never inlined into the CSS: it keeps
    // the style sheet small and the seven font subsets load only when a glyph needs them.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  // Module workers split like the page: a highlighting worker loads the few
  // grammars a diff needs, where a classic worker bundle would carry every
  // language (11 MB) into each worker's memory and start-up.
  worker: { format: "es" },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    css: false,
    restoreMocks: true,
  },
});
