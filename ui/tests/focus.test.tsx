import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { FeedbackPanel } from "../src/components/FeedbackPanel";
import { LauncherPage } from "../src/components/LauncherPage";
import { deferred, fakeApi } from "./fake-api";
import { status } from "./fixtures";

const release = { version: "0.3.0", downloadUrl: "x-setup.exe", sha256: "c".repeat(64) };

// A browser takes focus from a control that gets locked or removed; jsdom only does the latter.
function dropFocus() {
  (document.activeElement as HTMLElement | null)?.blur();
}

describe("focus after a notice is dismissed", () => {
  it.each<[string, () => ReturnType<typeof fakeApi>, (u: ReturnType<typeof userEvent.setup>, f: ReturnType<typeof fakeApi>) => Promise<void>, string]>([
    [
      "goes back to the control whose action failed",
      () => fakeApi({ openClientFolder: async () => Promise.reject({ kind: "config", message: "client folder does not exist yet" }) }),
      async (user) => user.click(await screen.findByRole("button", { name: "Open client folder" })),
      "Open client folder",
    ],
    [
      "goes to the main button when focus was lost while the game ran",
      () => fakeApi({ getStatus: async () => status({ updateAvailable: false }) }),
      async (user, { handlers }) => {
        await user.click(await screen.findByRole("button", { name: "Play" }));
        await screen.findByRole("button", { name: "Running" });
        dropFocus();
        act(() => handlers.exited[0]({ code: 3 }));
      },
      "Play",
    ],
    [
      "goes to the launcher update's button while the main button is locked",
      () =>
        fakeApi({
          getStatus: async () => status({ launcherUpdate: release }),
          startLauncherUpdate: async () => Promise.reject({ kind: "selfUpdate", message: "installer download failed" }),
        }),
      async (user) => user.click(await screen.findByRole("button", { name: "Update launcher" })),
      "Update launcher",
    ],
  ])("%s", async (_name, makeApi, raise, expected) => {
    const user = userEvent.setup();
    const fake = makeApi();
    render(<LauncherPage createApi={async () => fake.api} />);
    await raise(user, fake);
    await user.click(await screen.findByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("button", { name: "Dismiss" })).toBeNull();
    expect(screen.getByRole("button", { name: expected })).toHaveFocus();
  });
});

describe("focus after feedback is sent", () => {
  const textArea = () => screen.getByLabelText("What would you like to see changed/added/improved upon?");

  it.each([
    ["the emptied text area after a send", true, () => textArea()],
    ["the Send button, with the text kept, after a failure", false, () => screen.getByRole("button", { name: "Send" })],
  ])("goes to %s", async (_name, succeeds, expected) => {
    const user = userEvent.setup();
    const reply = deferred<void>();
    render(<FeedbackPanel disabled={false} submitFeedback={() => reply.promise} />);
    await user.type(textArea(), "more mounts");
    await user.tab();
    await user.keyboard("{Enter}");
    expect(textArea()).toBeDisabled();
    dropFocus();
    if (succeeds) reply.resolve();
    else reply.reject({ kind: "network", message: "server returned HTTP 503" });
    await waitFor(() => expect(expected()).toHaveFocus());
  });

  it("stays where the player moved it while the text went out", async () => {
    const user = userEvent.setup();
    const reply = deferred<void>();
    render(
      <>
        <FeedbackPanel disabled={false} submitFeedback={() => reply.promise} />
        <button type="button">Elsewhere</button>
      </>,
    );
    await user.type(textArea(), "more mounts");
    await user.click(screen.getByRole("button", { name: "Send" }));
    await user.click(screen.getByRole("button", { name: "Elsewhere" }));
    reply.resolve();
    expect(await screen.findByRole("status")).toHaveTextContent("Thank you");
    expect(screen.getByRole("button", { name: "Elsewhere" })).toHaveFocus();
  });
});
