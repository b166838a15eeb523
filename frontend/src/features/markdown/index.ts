export { Markdown } from "./markdown";
export { isAllowedImageUrl, isWebUrl } from "./markdown-rules";
