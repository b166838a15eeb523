import type { ReactElement } from "react";
import renderMarkdown, { defaultUrlTransform, type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { classNames } from "../../ui/class-names";
import { ExternalLink } from "../links/external-link";
import { isAllowedImageUrl, isWebUrl } from "./markdown-rules";

const baseComponents: Components = {
  a({ href, children }) {
    if (href !== undefined && isWebUrl(href)) {
      return (
        <ExternalLink href={href} className="font-medium text-indigo-600 underline underline-offset-2 hover:text-indigo-500">
          {children}
        </ExternalLink>
      );
    }
    // Anything else stays a plain link; an address the sanitiser emptied gets none.
    return <a href={href === "" ? undefined : href}>{children}</a>;
  },
  img({ src, alt }) {
    if (typeof src !== "string" || !isAllowedImageUrl(src)) return null;
    return <img src={src} alt={alt ?? ""} loading="lazy" referrerPolicy="no-referrer" className="max-w-full rounded-md" />;
  },
  // Headings inside a pull request's text must not outshout the screen's own.
  h1: ({ children }) => <h3 className="mt-3 mb-1 text-base font-semibold">{children}</h3>,
  h2: ({ children }) => <h3 className="mt-3 mb-1 text-base font-semibold">{children}</h3>,
  h3: ({ children }) => <h3 className="mt-3 mb-1 text-base font-semibold">{children}</h3>,
};

// An image that is never loaded shows as its alt text, in plain text. Its
// address is not offered as a link either: the model did not write it as one,
// and it may be a pull-request author's tracking address all the same.
const imagesAsText: Components = {
  ...baseComponents,
  img({ alt }) {
    const label = alt?.trim() ?? "";
    return label === "" ? null : <span>{label}</span>;
  },
};

const remarkPlugins = [remarkGfm];

// Turning Markdown into elements means parsing it, and one text shows in
// several places (a review finding in the full list and beside its line) and
// again each time a scrolled-away diff section comes back. Rendered texts are
// kept, the least recently used dropped first; a long text is rendered anew.
const kept = new Map<string, ReactElement>();
const keptTexts = 400;
const longestKeptText = 16_000;

function rendered(text: string, images: "allowed" | "never"): ReactElement {
  const key = `${images}\n${text}`;
  const earlier = kept.get(key);
  if (earlier !== undefined) {
    kept.delete(key);
    kept.set(key, earlier);
    return earlier;
  }
  const element = renderMarkdown({
    children: text,
    remarkPlugins,
    skipHtml: true,
    urlTransform: defaultUrlTransform,
    components: images === "never" ? imagesAsText : baseComponents,
  });
  if (text.length <= longestKeptText) {
    kept.set(key, element);
    const oldest = kept.keys().next();
    if (kept.size > keptTexts && oldest.done !== true) kept.delete(oldest.value);
  }
  return element;
}

export interface MarkdownProps {
  children: string;
  className?: string;
  /** "allowed": public https images load (lazily, without referrer); "never": an image shows as its alt text alone. */
  images?: "allowed" | "never";
}

/** Markdown from outside (pull requests, comments, AI answers), rendered without any raw HTML. */
export function Markdown({ children, className, images = "allowed" }: MarkdownProps) {
  return (
    <div
      className={classNames(
        "space-y-2 text-sm leading-relaxed break-words text-neutral-800",
        "[&_code]:rounded [&_code]:bg-neutral-100 [&_code]:px-1 [&_code]:font-mono [&_code]:text-[0.85em]",
        "[&_pre]:overflow-x-auto [&_pre]:rounded-md [&_pre]:bg-neutral-100 [&_pre]:p-3 [&_pre_code]:bg-transparent [&_pre_code]:p-0",
        "[&_ul]:list-disc [&_ul]:pl-5 [&_ol]:list-decimal [&_ol]:pl-5 [&_blockquote]:border-l-2 [&_blockquote]:pl-3 [&_blockquote]:text-neutral-600",
        className,
      )}
    >
      {rendered(children, images)}
    </div>
  );
}
