import { useState } from "react";
import type { ThemeChoice } from "../../bridge/preferences";
import { usePreferencesLoaded, useThemeChoice } from "../../state/preferences";
import { SettingsCard } from "./settings-card";

const choices: readonly { value: ThemeChoice; label: string }[] = [
  { value: "system", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

/** The window's theme: the desktop's light or dark preference, or one of them always. */
export function AppearanceCard() {
  const [theme, setTheme] = useThemeChoice();
  const loaded = usePreferencesLoaded();
  const [failure, setFailure] = useState<string>();
  return (
    <SettingsCard
      caption="Appearance"
      heading="Theme"
      text="System follows your desktop's light or dark preference and changes with it."
    >
      <fieldset disabled={!loaded} className="space-y-2">
        <legend className="sr-only">Theme</legend>
        <div className="flex flex-wrap gap-2">
          {choices.map((choice) => (
            <label
              key={choice.value}
              className="flex cursor-pointer items-center gap-2 rounded-md border border-border px-3 py-2 text-sm font-medium text-neutral-900 has-checked:border-indigo-400 has-checked:bg-indigo-50"
            >
              <input
                type="radio"
                name="theme"
                value={choice.value}
                checked={theme === choice.value}
                onChange={() => {
                  setFailure(undefined);
                  setTheme(choice.value).catch((error: unknown) => {
                    setFailure(error instanceof Error ? error.message : String(error));
                  });
                }}
                className="size-4 accent-indigo-600"
              />
              {choice.label}
            </label>
          ))}
        </div>
        {failure !== undefined && (
          <p role="alert" className="text-sm text-rose-700">
            {failure}
          </p>
        )}
      </fieldset>
    </SettingsCard>
  );
}
