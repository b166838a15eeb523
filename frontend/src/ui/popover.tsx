import * as RadixPopover from "@radix-ui/react-popover";
import type { ComponentPropsWithoutRef } from "react";
import { classNames } from "./class-names";

export const Popover = RadixPopover.Root;
export const PopoverTrigger = RadixPopover.Trigger;
export const PopoverClose = RadixPopover.Close;

export function PopoverContent({ className, sideOffset = 6, ...rest }: ComponentPropsWithoutRef<typeof RadixPopover.Content>) {
  return (
    <RadixPopover.Portal>
      <RadixPopover.Content
        sideOffset={sideOffset}
        className={classNames(
          "z-50 w-72 rounded-lg border border-border bg-surface p-3 text-sm text-neutral-800 shadow-lg outline-none",
          className,
        )}
        {...rest}
      />
    </RadixPopover.Portal>
  );
}
