/**
 * The address to open for a pull request, or undefined when `url` cannot be
 * trusted to lead to that pull request on a GitHub host. Only an https address
 * with no credentials, query, fragment or port, on github.com or an enterprise
 * host (a "github" or "ghe" name part), whose path is exactly
 * owner/name/pull/number of this very pull request, passes. The result is
 * rebuilt from the checked parts, so nothing else of the input survives.
 */
export function pullRequestWebUrl(url: string, repository: string, number: number): string | undefined {
  if (url.includes("?") || url.includes("#")) return undefined;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return undefined;
  }
  if (parsed.protocol !== "https:" || parsed.username !== "" || parsed.password !== "" || parsed.port !== "") {
    return undefined;
  }
  // An explicit :443 is dropped by the parser, so look at the authority as written too.
  if (/^https:\/\/[^/]*:\d*(\/|$)/i.test(url)) return undefined;
  const host = parsed.hostname.toLowerCase().replace(/^\[|\]$/g, "");
  if (!isGithubHost(host)) return undefined;

  const [owner, name, ...rest] = repository.split("/");
  if (owner === undefined || name === undefined || owner === "" || name === "" || rest.length > 0) return undefined;
  const segments = parsed.pathname.split("/").slice(1);
  if (segments.length !== 4) return undefined;
  const [pathOwner, pathName, pull, pathNumber] = segments as [string, string, string, string];
  if (
    pathOwner.toLowerCase() !== owner.toLowerCase() ||
    pathName.toLowerCase() !== name.toLowerCase() ||
    pull !== "pull" ||
    !/^\d+$/.test(pathNumber) ||
    Number(pathNumber) !== number
  ) {
    return undefined;
  }
  return `https://${host}/${owner}/${name}/pull/${String(number)}`;
}

function isGithubHost(host: string): boolean {
  if (host === "github.com") return true;
  return host.split(/[.-]/).some((part) => part === "github" || part === "ghe");
}
