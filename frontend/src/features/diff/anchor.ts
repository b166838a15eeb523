/** Centres an anchor without animation, then focuses it without scrolling again. */
export function moveToAnchor(id: string, root: Document = document): void {
  const element = root.getElementById(id);
  if (element === null) return;
  element.scrollIntoView({ block: "center", behavior: "instant" });
  element.focus({ preventScroll: true });
}
