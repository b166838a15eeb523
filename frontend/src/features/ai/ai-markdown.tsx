import { Markdown } from "../markdown/markdown";

/**
 * Markdown written by a model. A model repeats what pull requests told it, so an
 * image in its answer could be a tracking pixel or a probe of this machine chosen
 * by a pull-request author: images are never loaded, only named by their alt text.
 */
export function AiMarkdown({ children, className }: { children: string; className?: string }) {
  return (
    <Markdown images="never" {...(className === undefined ? {} : { className })}>
      {children}
    </Markdown>
  );
}
