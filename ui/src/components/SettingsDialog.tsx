import * as DialogPrimitive from "@radix-ui/react-dialog";
import * as LabelPrimitive from "@radix-ui/react-label";
import * as SelectPrimitive from "@radix-ui/react-select";
import { Check, ChevronDown, FolderSearch, LoaderCircle, X } from "lucide-react";
import { useState, type FormEvent, type ReactNode, type RefObject } from "react";
import { cn } from "../lib/cn";
import { configToSave, draftFrom, draftInvalid, exeNameHasFolder, type SettingsDraft } from "../lib/settings";
import { toUiError } from "../lib/state";
import { DEFAULT_MANIFEST_URL } from "../lib/studio";
import type { AppInfo, LauncherConfig } from "../lib/types";
import { Button } from "./ui/button";

const CHANNELS = [
  { value: "release", text: "Release — stable builds for everyone" },
  { value: "beta", text: "Beta — next patch, expect rough edges" },
  { value: "dev", text: "Dev — internal builds, may not boot" },
];

// The fixed prefix of GitHub's fine-grained personal access tokens.
const TOKEN_PREFIX = "github_pat_";

// Why an executable with a folder part is refused: the game is looked up in the client folder.
const EXE_FOLDER_REASON = "Enter the file name only, without \\ or /: the game is started from the client folder.";

const inputClass =
  "h-9 w-full rounded-md border border-input bg-[oklch(12%_0.04_262/0.7)] px-3 font-mono text-xs text-foreground placeholder:text-muted-foreground/60 outline-none focus-visible:border-ring focus-visible:ring-2 focus-visible:ring-ring/40 aria-invalid:border-destructive aria-invalid:ring-destructive/30";

function Field({ id, label, help, children }: { id: string; label: ReactNode; help?: ReactNode; children: ReactNode }) {
  return (
    <div className="min-w-0 space-y-1.5">
      <LabelPrimitive.Root htmlFor={id} className="text-xs font-medium text-foreground/90">
        {label}
      </LabelPrimitive.Root>
      {children}
      {help && <p className="text-[11px] leading-relaxed text-muted-foreground">{help}</p>}
    </div>
  );
}

const Code = ({ children }: { children: ReactNode }) => (
  <code className="rounded bg-muted px-1 py-px font-mono text-[10.5px] text-gold-dim">{children}</code>
);

export interface SettingsDialogProps {
  open: boolean;
  onClose: () => void;
  config: LauncherConfig | null;
  info: AppInfo | null;
  saveConfig: (config: LauncherConfig) => Promise<void>;
  pickClientFolder: (current: string) => Promise<string | null>;
  /** Where focus goes back when the dialog closes: the button that opened it. */
  returnFocusTo?: RefObject<HTMLElement | null>;
}

export function SettingsDialog({
  open,
  onClose,
  config,
  info,
  saveConfig,
  pickClientFolder,
  returnFocusTo,
}: SettingsDialogProps) {
  const [draft, setDraft] = useState<SettingsDraft | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Each opening starts again from the loaded configuration, and so does a change of it while
  // the dialog is open. Done during render, so a reopened dialog never shows the old draft.
  const [source, setSource] = useState<{ open: boolean; config: LauncherConfig | null }>({
    open: false,
    config: null,
  });
  if (source.open !== open || source.config !== config) {
    setSource({ open, config });
    if (open && config) {
      setDraft(draftFrom(config));
      setError(null);
    }
  }

  if (!config || !draft) return null;

  const set = <K extends keyof SettingsDraft["config"]>(key: K, value: SettingsDraft["config"][K]) =>
    setDraft((d) => (d ? { ...d, config: { ...d.config, [key]: value } } : d));
  const invalid = draftInvalid(draft);
  const exeHasFolder = exeNameHasFolder(draft.config.exe_name);

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (!draft || draftInvalid(draft)) return;
    setSaving(true);
    setError(null);
    try {
      await saveConfig(configToSave(draft));
      onClose();
    } catch (err) {
      setError(toUiError(err).message);
    } finally {
      setSaving(false);
    }
  }

  async function browse() {
    if (!draft) return;
    const picked = await pickClientFolder(draft.config.client_path);
    if (picked !== null) set("client_path", picked);
  }

  const tokenPlaceholder = info?.tokenFromEnv
    ? `Using ${info.tokenEnvVar} from the environment`
    : `${TOKEN_PREFIX}…`;

  return (
    <DialogPrimitive.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40 bg-[oklch(8%_0.03_262/0.45)] backdrop-blur-[3px]" />
        {/*
          The title and the buttons stay put and only the fields scroll, so Cancel, Save and a
          save failure are visible at every window size.
        */}
        <DialogPrimitive.Content
          aria-describedby={undefined}
          onCloseAutoFocus={(event) => {
            // The dialog is opened from outside Radix's own trigger, which Radix would refocus;
            // without this, focus would fall back to the page body.
            const opener = returnFocusTo?.current;
            if (opener?.isConnected && !opener.matches(":disabled")) {
              event.preventDefault();
              opener.focus();
            }
          }}
          className="fixed left-1/2 top-1/2 z-50 flex max-h-[calc(100vh-32px)] w-[calc(100vw-48px)] max-w-[36rem] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-lg border border-gold/25 bg-[oklch(20%_0.05_262/0.92)] shadow-[0_30px_80px_-20px_oklch(4%_0.03_262/0.95)] backdrop-blur-xl"
        >
          <div className="shrink-0 px-6 pb-3 pt-5">
            <DialogPrimitive.Title className="font-heading text-base font-bold uppercase tracking-[0.22em] text-gold">
              Launcher settings
            </DialogPrimitive.Title>
            <p className="mt-1 text-xs text-muted-foreground">
              Saved to <Code>{info?.configPath ?? "launcher.toml"}</Code>
            </p>
          </div>
          <DialogPrimitive.Close asChild>
            <button
              type="button"
              aria-label="Close"
              className="absolute right-4 top-4 rounded p-1 text-muted-foreground hover:bg-accent hover:text-foreground cursor-pointer"
            >
              <X className="size-4" />
            </button>
          </DialogPrimitive.Close>

          <form onSubmit={submit} className="flex min-h-0 flex-1 flex-col">
            <div className="min-h-0 flex-1 space-y-4 overflow-y-auto border-y border-border/60 px-6 py-4">
              <Field
                id="client_path"
                label="Client folder"
                help={
                  <>
                    Folder that holds the Unity build and its <Code>version.json</Code>. Updates extract here.
                  </>
                }
              >
                <div className="flex gap-2">
                  <input
                    id="client_path"
                    className={inputClass}
                    spellCheck={false}
                    placeholder="D:\Games\ProjectZarn\ProjectZarn\Builds\Release"
                    value={draft.config.client_path}
                    onChange={(e) => set("client_path", e.target.value)}
                  />
                  <Button type="button" variant="outline" aria-label="Browse for folder" onClick={() => void browse()} className="shrink-0 text-xs">
                    <FolderSearch className="size-4" />
                    Browse
                  </Button>
                </div>
              </Field>

              <div className="grid grid-cols-[1fr_minmax(0,1.4fr)] gap-3">
                <Field id="exe_name" label="Executable">
                  <div>
                    <input
                      id="exe_name"
                      className={inputClass}
                      spellCheck={false}
                      placeholder="ProjectZarn.exe"
                      aria-invalid={exeHasFolder || undefined}
                      aria-describedby="exe_name-reason"
                      value={draft.config.exe_name}
                      onChange={(e) => set("exe_name", e.target.value)}
                    />
                    {/*
                      The live region stays in the document (empty, taking no room) while the
                      name is fine, so that a screen reader announces the reason as it appears.
                    */}
                    <div id="exe_name-reason" aria-live="polite" className="text-[11px] leading-snug text-destructive">
                      {exeHasFolder && <p className="mt-1.5">{EXE_FOLDER_REASON}</p>}
                    </div>
                  </div>
                </Field>
                <Field id="channel" label="Channel">
                  <SelectPrimitive.Root value={draft.config.channel} onValueChange={(v) => set("channel", v)}>
                    <SelectPrimitive.Trigger
                      id="channel"
                      className={cn(inputClass, "flex items-center justify-between gap-2 font-sans text-xs cursor-pointer")}
                    >
                      <span className="truncate">
                        <SelectPrimitive.Value />
                      </span>
                      <SelectPrimitive.Icon>
                        <ChevronDown className="size-3.5 opacity-70" />
                      </SelectPrimitive.Icon>
                    </SelectPrimitive.Trigger>
                    <SelectPrimitive.Portal>
                      <SelectPrimitive.Content
                        position="popper"
                        sideOffset={4}
                        className="z-50 min-w-[var(--radix-select-trigger-width)] overflow-hidden rounded-md border border-border bg-popover p-1 shadow-xl"
                      >
                        <SelectPrimitive.Viewport>
                          {CHANNELS.map((c) => (
                            <SelectPrimitive.Item
                              key={c.value}
                              value={c.value}
                              className="relative flex cursor-pointer select-none items-center rounded py-1.5 pl-7 pr-3 text-xs outline-none data-[highlighted]:bg-accent"
                            >
                              <SelectPrimitive.ItemIndicator className="absolute left-2">
                                <Check className="size-3.5 text-gold" />
                              </SelectPrimitive.ItemIndicator>
                              <SelectPrimitive.ItemText>{c.text}</SelectPrimitive.ItemText>
                            </SelectPrimitive.Item>
                          ))}
                        </SelectPrimitive.Viewport>
                      </SelectPrimitive.Content>
                    </SelectPrimitive.Portal>
                  </SelectPrimitive.Root>
                </Field>
              </div>

              <Field
                id="manifest_url"
                label="Manifest URL"
                help={
                  <>
                    Default for new installs is the studio CDN. GitHub Release URLs, any https URL, a <Code>file://</Code> URL,
                    or a local path also work. <Code>{"{channel}"}</Code> is replaced with the selected channel.
                  </>
                }
              >
                <input
                  id="manifest_url"
                  className={inputClass}
                  spellCheck={false}
                  placeholder={DEFAULT_MANIFEST_URL}
                  value={draft.config.manifest_url}
                  onChange={(e) => set("manifest_url", e.target.value)}
                />
              </Field>

              <Field
                id="github_token"
                label={
                  <>
                    GitHub token <span className="font-normal text-muted-foreground">(private repos only)</span>
                  </>
                }
                help={
                  <>
                    Fine-grained token with <em className="text-foreground/90">Contents: read</em> on the builds repo. Leave
                    empty for public repos.
                  </>
                }
              >
                <input
                  id="github_token"
                  type="password"
                  autoComplete="off"
                  className={inputClass}
                  placeholder={tokenPlaceholder}
                  value={draft.config.github_token}
                  onChange={(e) => set("github_token", e.target.value)}
                />
              </Field>

              <Field id="launch_args" label="Launch arguments">
                <input
                  id="launch_args"
                  className={inputClass}
                  spellCheck={false}
                  placeholder="-screen-fullscreen 0 -logFile player.log"
                  value={draft.launchArgs}
                  onChange={(e) => {
                    const launchArgs = e.target.value;
                    setDraft((d) => (d ? { ...d, launchArgs } : d));
                  }}
                />
              </Field>
            </div>

            <div className="shrink-0 space-y-3 px-6 py-4">
              {error && (
                <div role="alert" className="notice rounded-md border border-destructive/50 px-3 py-2 text-xs text-destructive">
                  {error}
                </div>
              )}
              <div className="flex justify-end gap-2">
                <Button type="button" variant="ghost" disabled={saving} onClick={onClose}>
                  Cancel
                </Button>
                <Button type="submit" variant="ember" disabled={invalid || saving} className="px-5 normal-case tracking-wide">
                  {saving && <LoaderCircle className="size-4 animate-spin" />}
                  Save and re-check
                </Button>
              </div>
            </div>
          </form>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
