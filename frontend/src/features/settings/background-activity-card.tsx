import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { autostartIsEnabled, disableAutostart, enableAutostart } from "../../bridge/commands";
import { isInsideHost } from "../../bridge/host";
import { queryKeys } from "../../bridge/query-keys";
import { useNotifyWhenMyMove, usePreferencesLoaded, useRunInBackground } from "../../state/preferences";
import { SwitchRow } from "../../ui/switch";
import { SettingsCard } from "./settings-card";

export function BackgroundActivityCard() {
  const inside = isInsideHost();
  const queryClient = useQueryClient();
  const [runInBackground, setRunInBackground] = useRunInBackground();
  const preferencesLoaded = usePreferencesLoaded();
  const [backgroundFailure, setBackgroundFailure] = useState<string>();
  const [notifyWhenMyMove, setNotifyWhenMyMove] = useNotifyWhenMyMove();
  const [notifyFailure, setNotifyFailure] = useState<string>();
  const autostart = useQuery({ queryKey: queryKeys.autostartEnabled, queryFn: autostartIsEnabled, enabled: inside });
  const toggle = useMutation({
    mutationFn: async (enabled: boolean) => {
      await (enabled ? enableAutostart() : disableAutostart());
      return enabled;
    },
    onSuccess: (enabled) => {
      queryClient.setQueryData(queryKeys.autostartEnabled, enabled);
    },
  });

  const autostartFailure = toggle.error?.message ?? autostart.error?.message;
  return (
    <SettingsCard
      caption="Background activity"
      heading="Sync while the window is closed"
      text="By default, closing the window tucks Quorvane into the tray instead of quitting, so it keeps syncing GitHub in the background. The tray menu shows the sync status and can reopen the app or quit for real."
    >
      <div className="space-y-4">
        <SwitchRow
          label="Keep running in background"
          description="Hide to the tray when the window closes. Turn off to quit Quorvane when its window closes."
          checked={runInBackground}
          onCheckedChange={(enabled) => {
            setBackgroundFailure(undefined);
            setRunInBackground(enabled).catch((failure: unknown) => {
              setBackgroundFailure(failure instanceof Error ? failure.message : String(failure));
            });
          }}
          disabled={!preferencesLoaded}
          error={backgroundFailure}
        />
        <SwitchRow
          label="Notify me when a pull request becomes my move"
          description="After each background sync, a desktop notification names the pull requests that just became yours to act on: a review request, an author's push after your requested changes, or a reply waiting on you."
          checked={notifyWhenMyMove}
          onCheckedChange={(enabled) => {
            setNotifyFailure(undefined);
            setNotifyWhenMyMove(enabled).catch((failure: unknown) => {
              setNotifyFailure(failure instanceof Error ? failure.message : String(failure));
            });
          }}
          disabled={!preferencesLoaded}
          error={notifyFailure}
        />
        <SwitchRow
          label="Launch at login"
          description="Start Quorvane automatically when you sign in, so it is already syncing before you open it."
          checked={autostart.data === true}
          onCheckedChange={(enabled) => {
            toggle.mutate(enabled);
          }}
          disabled={!inside || autostart.isLoading}
          busy={toggle.isPending}
          error={autostartFailure}
        />
      </div>
    </SettingsCard>
  );
}
