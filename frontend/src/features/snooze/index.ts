export { CardMenu } from "./card-menu";
export { SnoozeDialogHost } from "./snooze-dialog";
export { closeSnoozeDialog, openSnoozeDialog, type SnoozeRequest } from "./snooze-dialog-store";
export { SnoozeControl } from "./snooze-control";
export { SnoozedList } from "./snoozed-list";
export { useWakeMutation } from "./use-snooze";
export { wakeText } from "./wake-times";
