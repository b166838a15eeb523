import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { Dialog, DialogContent } from "./dialog";

function renderDialog() {
  render(
    <>
      <button type="button">Behind the dialog</button>
      <Dialog open>
        <DialogContent title="A dialog">
          <button type="button">First</button>
          <a href="https://example.test/">Middle</a>
          <button type="button" disabled>
            Disabled
          </button>
          <button type="button">Last</button>
          {/* Focusable by a click, not a Tab stop, like a remark's disclosure. */}
          <div tabIndex={-1}>A block of text after the last control</div>
        </DialogContent>
      </Dialog>
    </>,
  );
}

describe("Tab in a dialog", () => {
  it.each([
    { from: "Last", shift: false, to: "First" },
    { from: "First", shift: true, to: "Last" },
    { from: "A block of text after the last control", shift: false, to: "First" },
    { from: "First", shift: false, to: "Middle" },
  ])("from $from (shift: $shift) goes to $to, never leaving the dialog", async ({ from, shift, to }) => {
    renderDialog();
    const user = userEvent.setup();
    screen.getByText(from).focus();
    await user.tab({ shift });
    expect(screen.getByText(to)).toHaveFocus();
  });
});
