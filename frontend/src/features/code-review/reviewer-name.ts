/** How a reviewer's name is shown: "Codex" for codex in any case, otherwise its words capitalised. */
export function reviewerDisplayName(reviewer: string | undefined | null): string {
  const text = (reviewer ?? "").trim();
  if (text === "") return "Code review AI";
  if (text.toLowerCase() === "codex") return "Codex";
  const words = text.split(/[-_\s]+/).filter((word) => word !== "");
  if (words.length === 0) return "Code review AI";
  return words.map((word) => word.charAt(0).toUpperCase() + word.slice(1)).join(" ");
}
