import { createContext, useContext, useMemo, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

interface HeaderSlot {
  node: HTMLElement | null;
  setNode: (node: HTMLElement | null) => void;
}

const HeaderSlotContext = createContext<HeaderSlot>({ node: null, setNode: () => undefined });

/** Lets a screen put a control of its own into the app header (see HeaderSlotTarget and InHeader). */
export function HeaderSlotProvider({ children }: { children: ReactNode }) {
  const [node, setNode] = useState<HTMLElement | null>(null);
  const slot = useMemo(() => ({ node, setNode }), [node]);
  return <HeaderSlotContext.Provider value={slot}>{children}</HeaderSlotContext.Provider>;
}

/** The place in the header where screens' controls appear. */
export function HeaderSlotTarget({ className }: { className?: string }) {
  const { setNode } = useContext(HeaderSlotContext);
  return <div ref={setNode} className={className} />;
}

/**
 * Draws `children` in the header's slot. Outside a frame with a header (a
 * screen drawn on its own) they stay where they are, so the control is never lost.
 */
export function InHeader({ children }: { children: ReactNode }) {
  const { node } = useContext(HeaderSlotContext);
  return node === null ? children : createPortal(children, node);
}
