export { ExternalLink } from "./external-link";
export { PullRequestLink } from "./pull-request-link";
export { pullRequestWebUrl } from "./pull-request-url";
