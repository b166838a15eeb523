import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { AlarmClock, MoreHorizontal } from "lucide-react";
import { useRef } from "react";
import { openSnoozeDialog } from "./snooze-dialog-store";

export interface CardMenuProps {
  pullRequestId: string;
  title: string;
  /** "owner/name #12", naming the menu for assistive technology. */
  pullRequestName: string;
}

/** A card's "More actions" menu. */
export function CardMenu({ pullRequestId, title, pullRequestName }: CardMenuProps) {
  const trigger = useRef<HTMLButtonElement>(null);
  // The menu hands focus back to its button as it closes; when it closes
  // because the snooze dialog opens, the dialog takes focus instead and gives
  // it back to the button afterwards.
  const openingDialog = useRef(false);
  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger
        ref={trigger}
        aria-label={`More actions for ${pullRequestName}`}
        title="More actions"
        className="ml-1 inline-flex size-7 items-center justify-center rounded-md text-neutral-500 hover:bg-neutral-100 hover:text-neutral-900"
      >
        <MoreHorizontal aria-hidden="true" className="size-4" />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align="end"
          sideOffset={4}
          className="z-40 min-w-40 rounded-md border border-border bg-surface p-1 text-sm shadow-lg"
          onCloseAutoFocus={(event) => {
            if (openingDialog.current) event.preventDefault();
            openingDialog.current = false;
          }}
        >
          <DropdownMenu.Item
            className="flex cursor-default items-center gap-2 rounded px-2 py-1.5 text-neutral-800 outline-none data-[highlighted]:bg-neutral-100"
            onSelect={() => {
              openingDialog.current = true;
              openSnoozeDialog(pullRequestId, { title, returnFocusTo: trigger.current });
            }}
          >
            <AlarmClock aria-hidden="true" className="size-4 text-neutral-500" />
            Snooze…
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
