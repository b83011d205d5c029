import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Vitest runs without globals, so Testing Library cannot register its own clean-up.
afterEach(() => cleanup());

// findBy and waitFor give up after a wall-clock budget (1 s by default), which the page's start
// in jsdom (several renders of the whole page, 0.3 to 0.5 s on a quiet machine) outruns on a
// loaded one. They return as soon as the condition holds, so a longer budget costs nothing
// when the page is right; it stays below the test timeout so that a miss names its query.
configure({ asyncUtilTimeout: 15000 });

// jsdom lacks the pointer and layout methods that the dialog's select and scroll area call.
class NoopResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}
if (typeof Element !== "undefined") {
  globalThis.ResizeObserver ??= NoopResizeObserver as unknown as typeof ResizeObserver;
  Element.prototype.hasPointerCapture ??= () => false;
  Element.prototype.scrollIntoView ??= () => {};
}
