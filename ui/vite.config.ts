import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The studio's web origin is a build setting shared with the back end's defaults.
// An origin has no path; a loopback test studio may be plain http.
const studioOrigin = (process.env.ZARN_STUDIO_ORIGIN || "https://play.projectzarn.example").replace(/\/+$/, "");
if (!/^https?:\/\/[^/?#\s]+$/.test(studioOrigin)) {
  throw new Error(`ZARN_STUDIO_ORIGIN must be an origin such as https://host, got ${studioOrigin}`);
}

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    __ZARN_STUDIO_ORIGIN__: JSON.stringify(studioOrigin),
  },
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every file goes out under its own hashed name: the embedded page is served by exact
    // path, and the content security policy allows no script but the page's own files.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    // A hang detector, not a speed requirement. The slowest tests render the whole page in
    // jsdom and type into it: 1.1 to 1.8 s on a quiet machine, 3.2 s at load average 20 on
    // 8 cores, past the default 5 s near 30. No test waits for a clock; a promise that never
    // settles still fails here.
    testTimeout: 30000,
  },
});
