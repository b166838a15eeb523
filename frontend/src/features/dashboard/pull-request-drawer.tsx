import * as RadixDialog from "@radix-ui/react-dialog";
import type { BoardItem } from "../../bridge/board";
import { cycleTabWithin } from "../../ui/focus-cycle";
import { PullRequestDetail } from "../pull-request/pull-request-detail";

export interface PullRequestDrawerProps {
  /** The pull request open in the drawer, or none. */
  pullRequestId: string | undefined;
  /** The board's current item of that pull request, refreshed with every board read. */
  boardItem: BoardItem | undefined;
  scope: string;
  onClose: () => void;
  /** The element focus goes back to once the drawer closes. */
  returnFocusTo: HTMLElement | null;
}

/** The detail view over the board: a modal panel inset from the window's edges above a dimmed, blurred backdrop. */
export function PullRequestDrawer({ pullRequestId, boardItem, scope, onClose, returnFocusTo }: PullRequestDrawerProps) {
  return (
    <RadixDialog.Root
      open={pullRequestId !== undefined}
      onOpenChange={(open) => {
        if (!open) onClose();
      }}
    >
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-backdrop/40 backdrop-blur-sm" />
        <RadixDialog.Content
          aria-describedby={undefined}
          onKeyDown={cycleTabWithin}
          onCloseAutoFocus={(event) => {
            if (returnFocusTo?.isConnected !== true) return;
            event.preventDefault();
            returnFocusTo.focus();
          }}
          className="fixed inset-x-[30px] inset-y-[32px] z-50 overflow-y-auto rounded-xl border border-border bg-background p-6 shadow-2xl outline-none"
        >
          <RadixDialog.Title className="sr-only">Pull request details</RadixDialog.Title>
          {pullRequestId !== undefined && (
            <PullRequestDetail pullRequestId={pullRequestId} scope={scope} boardItem={boardItem} onClose={onClose} />
          )}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
