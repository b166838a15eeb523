// A repository served from disk (a --github-web-base file:// root) as GitHub
// serves one: main with one file, and a pull request's head under
// refs/pull/N/head. Answers the head commit.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const git = (args, cwd) => execFileSync('git', ['-c', 'user.name=Mona', '-c', 'user.email=mona@example.test', ...args], { cwd, encoding: 'utf8' }).trim();

export function serveRepository(root, { repository = 'octo-org/hello.world', number = 1, before = 'Hello\n', after = 'Hello, world\n', file = 'README.md' } = {}) {
  const work = join(root, 'work');
  mkdirSync(work);
  git(['init', '-q', '-b', 'main'], work);
  writeFileSync(join(work, file), before);
  git(['add', '.'], work);
  git(['commit', '-q', '-m', 'First'], work);
  git(['checkout', '-q', '-b', `topic-${number}`], work);
  writeFileSync(join(work, file), after);
  git(['commit', '-q', '-am', 'Change'], work);
  const bare = join(root, `${repository}.git`);
  mkdirSync(bare, { recursive: true });
  git(['init', '-q', '--bare', bare], root);
  git(['push', '-q', bare, 'main', `topic-${number}:refs/pull/${number}/head`], work);
  return git(['rev-parse', `topic-${number}`], work);
}

// Points a pull request built by openPullRequest at a served head.
export function useHead(pull, head) {
  pull.item.head.sha = head;
  pull.node.headRefOid = head;
  pull.node.commits.nodes[0].commit.oid = head;
  pull.node.recentCommits.nodes[0].commit.oid = head;
}

// A push to a served pull request's branch: FILE gets CONTENT in a new commit
// on its head. Answers the new head commit.
export function pushCommit(root, { repository = 'octo-org/hello.world', number = 1, file = 'README.md', content, message = 'Follow-up' }) {
  const work = join(root, 'work');
  git(['checkout', '-q', `topic-${number}`], work);
  writeFileSync(join(work, file), content);
  git(['commit', '-q', '-am', message], work);
  git(['push', '-q', join(root, `${repository}.git`), `topic-${number}:refs/pull/${number}/head`], work);
  return git(['rev-parse', `topic-${number}`], work);
}
