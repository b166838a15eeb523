import * as RadixDialog from "@radix-ui/react-dialog";
import type { ComponentPropsWithoutRef, ReactNode } from "react";
import { classNames } from "./class-names";
import { cycleTabWithin } from "./focus-cycle";

export const Dialog = RadixDialog.Root;
export const DialogTrigger = RadixDialog.Trigger;
export const DialogClose = RadixDialog.Close;

export interface DialogContentProps extends Omit<ComponentPropsWithoutRef<typeof RadixDialog.Content>, "title"> {
  title: ReactNode;
  description?: ReactNode;
}

/** A centred modal with its title (the dialog's accessible name) and optional description. */
export function DialogContent({ title, description, className, children, onKeyDown, ...rest }: DialogContentProps) {
  return (
    <RadixDialog.Portal>
      <RadixDialog.Overlay className="fixed inset-0 z-40 bg-backdrop/30" />
      <RadixDialog.Content
        className={classNames(
          "fixed top-1/2 left-1/2 z-50 w-[min(32rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2",
          "rounded-lg border border-border bg-surface p-5 shadow-xl outline-none",
          className,
        )}
        {...(description === undefined ? { "aria-describedby": undefined } : {})}
        onKeyDown={(event) => {
          onKeyDown?.(event);
          cycleTabWithin(event);
        }}
        {...rest}
      >
        <RadixDialog.Title className="text-base font-semibold text-neutral-900">{title}</RadixDialog.Title>
        {description !== undefined && (
          <RadixDialog.Description className="mt-1 text-sm text-neutral-600">{description}</RadixDialog.Description>
        )}
        <div className="mt-4">{children}</div>
      </RadixDialog.Content>
    </RadixDialog.Portal>
  );
}
