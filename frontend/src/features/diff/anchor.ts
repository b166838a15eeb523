/**
 * Centres an anchor without animation, focuses it without scrolling again,
 * and keeps it centred while the diff around it settles. Sections near the
 * anchor are drawn in the frames that follow, and one above it that turns
 * out taller or shorter than the place it held carried the anchor out of
 * view (by up to a screen and a half in a 5,000-line diff). The reader's own
 * move (wheel, key, pointer, touch) ends the hold at once, as do a second of
 * frames without a shift and a limit in all; a later move replaces it.
 */
export function moveToAnchor(
  id: string,
  root: Document = document,
  nextFrame: (callback: () => void) => void = (callback) => requestAnimationFrame(() => { callback(); }),
): void {
  holding?.();
  const element = root.getElementById(id);
  if (element === null) return;
  const centre = () => {
    element.scrollIntoView({ block: "center", behavior: "instant" });
    return element.getBoundingClientRect().top;
  };
  let top = centre();
  element.focus({ preventScroll: true });

  let frames = 0;
  let still = 0;
  let stopped = false;
  const stop = () => {
    stopped = true;
    for (const type of readerMoves) root.removeEventListener(type, stop, true);
    if (holding === stop) holding = null;
  };
  for (const type of readerMoves) root.addEventListener(type, stop, { capture: true, passive: true });
  holding = stop;
  const step = () => {
    if (stopped) return;
    if (!element.isConnected) {
      stop();
      return;
    }
    const now = element.getBoundingClientRect().top;
    if (Math.abs(now - top) >= 1) {
      top = centre();
      still = 0;
    } else still += 1;
    frames += 1;
    if (still >= stillFrames || frames >= holdFrames) stop();
    else nextFrame(step);
  };
  nextFrame(step);
}

const readerMoves = ["wheel", "keydown", "pointerdown", "touchstart"] as const;
const stillFrames = 60;
const holdFrames = 600;
// The hold of the last move, if it still runs.
let holding: (() => void) | null = null;
