import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { FeedbackPanel } from "../src/components/FeedbackPanel";
import { deferred } from "./fake-api";

const textArea = () => screen.getByLabelText("What would you like to see changed/added/improved upon?");
const send = () => screen.getByRole("button", { name: "Send" });

describe("FeedbackPanel", () => {
  it("sends the trimmed text, empties the field and thanks until the player types again", async () => {
    const user = userEvent.setup();
    const submit = vi.fn(async () => undefined);
    render(<FeedbackPanel disabled={false} submitFeedback={submit} />);
    expect(screen.getByRole("region", { name: "Player feedback" })).toBeInTheDocument();
    expect(screen.getByText("Sent to the studio. No account needed.")).toBeInTheDocument();
    await user.type(textArea(), "  more mounts  ");
    await user.click(send());
    expect(submit).toHaveBeenCalledExactlyOnceWith("more mounts");
    expect(await screen.findByRole("status")).toHaveTextContent("Thank you — the studio will read this.");
    expect(textArea()).toHaveValue("");
    await user.type(textArea(), "x");
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByText("Sent to the studio. No account needed.")).toBeInTheDocument();
  });

  it("cannot send blanks, and cannot send while disabled", async () => {
    const user = userEvent.setup();
    const submit = vi.fn(async () => undefined);
    const { rerender } = render(<FeedbackPanel disabled={false} submitFeedback={submit} />);
    expect(send()).toBeDisabled();
    await user.type(textArea(), "   {Enter}\t");
    expect(send()).toBeDisabled();
    await user.type(textArea(), "ok");
    expect(send()).toBeEnabled();
    rerender(<FeedbackPanel disabled submitFeedback={submit} />);
    expect(send()).toBeDisabled();
    expect(textArea()).toBeDisabled();
    expect(submit).not.toHaveBeenCalled();
  });

  it("shows a failure under the field, keeps the text, and keeps the message until the next send", async () => {
    const user = userEvent.setup();
    const reply = deferred<void>();
    const submit = vi.fn(() => reply.promise);
    render(<FeedbackPanel disabled={false} submitFeedback={submit} />);
    await user.type(textArea(), "faster queues");
    await user.click(send());
    expect(textArea()).toBeDisabled();
    expect(send()).toBeDisabled();
    reply.reject({ kind: "network", message: "network error: POST x: server returned HTTP 503 Service Unavailable" });
    expect(await screen.findByRole("alert")).toHaveTextContent("server returned HTTP 503 Service Unavailable");
    expect(textArea()).toHaveValue("faster queues");
    await user.type(textArea(), "!");
    expect(screen.getByRole("alert")).toBeInTheDocument();
    submit.mockResolvedValueOnce(undefined);
    await user.click(send());
    expect(await screen.findByRole("status")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("takes 4000 characters and no more", async () => {
    const user = userEvent.setup();
    const submit = vi.fn(async () => undefined);
    render(<FeedbackPanel disabled={false} submitFeedback={submit} />);
    await user.click(textArea());
    await user.paste("é".repeat(4000));
    await user.type(textArea(), "z");
    expect(textArea()).toHaveValue("é".repeat(4000));
    await user.click(send());
    expect(submit).toHaveBeenCalledWith("é".repeat(4000));
  });
});
