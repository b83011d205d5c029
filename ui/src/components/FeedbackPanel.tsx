import { LoaderCircle, Send } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { toUiError } from "../lib/state";
import { Button } from "./ui/button";

export const FEEDBACK_MAX_LENGTH = 4000;

export function FeedbackPanel({
  disabled,
  submitFeedback,
}: {
  disabled: boolean;
  submitFeedback: (text: string) => Promise<void>;
}) {
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const canSend = text.trim() !== "" && !sending && !disabled;

  // While the text goes out, the text area and the Send button are locked, which takes focus
  // from a keyboard player. Once they unlock, focus goes to what comes next: the emptied text
  // area after a send, the Send button (the text is kept) after a failure. Focus the player has
  // moved out of the form in the meantime is left where it is.
  const form = useRef<HTMLFormElement>(null);
  const textArea = useRef<HTMLTextAreaElement>(null);
  const sendButton = useRef<HTMLButtonElement>(null);
  const refocus = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (sending || !refocus.current) return;
    const target = refocus.current;
    refocus.current = null;
    const active = document.activeElement;
    if (!active || active === document.body || form.current?.contains(active)) target.focus();
  }, [sending]);

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (!canSend) return;
    setSending(true);
    setError(null);
    try {
      await submitFeedback(text.trim());
      setText("");
      setSent(true);
      refocus.current = textArea.current;
    } catch (err) {
      setError(toUiError(err).message);
      refocus.current = sendButton.current;
    } finally {
      setSending(false);
    }
  }

  return (
    <section aria-label="Player feedback" className="panel px-5 py-4">
      <form ref={form} onSubmit={submit}>
        <label htmlFor="player-poll" className="block text-[13px] font-medium text-parchment/90">
          What would you like to see changed/added/improved upon?
        </label>
        <textarea
          ref={textArea}
          id="player-poll"
          rows={2}
          maxLength={FEEDBACK_MAX_LENGTH}
          placeholder="Write a few words…"
          disabled={disabled || sending}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setSent(false);
          }}
          className="mt-2 block min-h-[3.25rem] w-full resize-y rounded-md border border-input bg-[oklch(12%_0.04_262/0.7)] px-3 py-2 text-sm text-foreground placeholder:text-muted-foreground/60 focus-visible:border-ring disabled:opacity-55"
        />
        <div className="mt-2 flex items-center justify-between gap-3">
          {sent ? (
            <span role="status" className="text-xs text-verdant">
              Thank you — the studio will read this.
            </span>
          ) : error ? (
            <span role="alert" className="min-w-0 text-xs break-words text-destructive">
              {error}
            </span>
          ) : (
            <span className="text-xs text-muted-foreground">Sent to the studio. No account needed.</span>
          )}
          <Button ref={sendButton} type="submit" variant="outline" size="sm" disabled={!canSend} className="shrink-0 border-gold-dim/40 text-gold-dim hover:text-gold">
            {sending ? <LoaderCircle className="size-3.5 animate-spin" /> : <Send className="size-3.5" />}
            Send
          </Button>
        </div>
      </form>
    </section>
  );
}
