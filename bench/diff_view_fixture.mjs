// The diff viewer benchmark's pull request: a repository of 40 source files in
// six languages where the head rewrites `blocks` places per file (two lines
// replaced by three, so five changed lines a place), served from disk as
// GitHub serves one; plus 30 GitHub review threads and the agent's answer of
// 50 findings, all placed on lines the diff really has (a few deliberately
// outside every hunk, which the viewer lists under their file).
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

const FILES = 40;
const HEADER = 8;
const git = (args, cwd) =>
  execFileSync('git', ['-c', 'user.name=Mona', '-c', 'user.email=mona@example.test', ...args], { cwd, encoding: 'utf8', maxBuffer: 1 << 28 }).trim();

// Line shapes per language: context, an old line and a new line of one place.
const languages = [
  {
    ext: 'ts',
    context: (f, i) => `  const entry${i} = registry.lookup("module-${f}", ${i}); // keeps entry ${i} in order`,
    before: (i, k) => `  total += entry${i}.weight * ${k + 2};`,
    after: (i, k) => `  total += entry${i}?.weight ?? ${k + 3}; // weighted ${k}`,
  },
  {
    ext: 'py',
    context: (f, i) => `    value_${i} = registry.lookup("module-${f}", ${i})  # keeps entry ${i} in order`,
    before: (i, k) => `    total += value_${i}.weight * ${k + 2}`,
    after: (i, k) => `    total += (value_${i}.weight or ${k + 3})  # weighted ${k}`,
  },
  {
    ext: 'cpp',
    context: (f, i) => `    auto entry_${i} = registry.lookup("module-${f}", ${i});  // keeps entry ${i} in order`,
    before: (i, k) => `    total += entry_${i}.weight * ${k + 2};`,
    after: (i, k) => `    total += entry_${i} ? entry_${i}->weight : ${k + 3};  // weighted ${k}`,
  },
  {
    ext: 'go',
    context: (f, i) => `	entry${i} := registry.Lookup("module-${f}", ${i}) // keeps entry ${i} in order`,
    before: (i, k) => `	total += entry${i}.Weight * ${k + 2}`,
    after: (i, k) => `	total += weightOr(entry${i}, ${k + 3}) // weighted ${k}`,
  },
  {
    ext: 'rs',
    context: (f, i) => `    let entry_${i} = registry.lookup("module-${f}", ${i}); // keeps entry ${i} in order`,
    before: (i, k) => `    total += entry_${i}.weight * ${k + 2};`,
    after: (i, k) => `    total += entry_${i}.map(|e| e.weight).unwrap_or(${k + 3}); // weighted ${k}`,
  },
  {
    ext: 'tsx',
    context: (f, i) => `      <Row key="${f}-${i}" label={labels[${i}]} value={values.at(${i})} />`,
    before: (i, k) => `      <Cell index={${i}} weight={${k + 2}} />`,
    after: (i, k) => `      <Cell index={${i}} weight={weights[${k}] ?? ${k + 3}} highlighted />`,
  },
];

function fileContents(index, blocks) {
  const language = languages[index % languages.length];
  const path = `src/module_${String(index).padStart(2, '0')}/part_${index}.${language.ext}`;
  const old = [];
  const now = [];
  const places = [];
  for (let i = 0; i < HEADER; i++) {
    const line = `${language.ext === 'py' ? '#' : '//'} module ${index}, header line ${i + 1}`;
    old.push(line);
    now.push(line);
  }
  let counter = 0;
  for (let k = 0; k < blocks; k++) {
    // Alternating gaps: some places share a hunk, others open a new one.
    const gap = k % 3 === 2 ? 10 : 6;
    for (let c = 0; c < gap; c++) {
      const line = language.context(index, counter++);
      old.push(line);
      now.push(line);
    }
    const place = { oldLines: [old.length + 1, old.length + 2], newLines: [now.length + 1, now.length + 2, now.length + 3] };
    old.push(language.before(counter, k), language.before(counter + 1, k));
    now.push(language.after(counter, k), language.after(counter + 1, k), language.after(counter + 2, k));
    places.push(place);
  }
  for (let i = 0; i < HEADER; i++) {
    const line = `${language.ext === 'py' ? '#' : '//'} module ${index}, trailer line ${i + 1}`;
    old.push(line);
    now.push(line);
  }
  return { path, old: `${old.join('\n')}\n`, now: `${now.join('\n')}\n`, places, additions: blocks * 3, deletions: blocks * 2 };
}

// Writes the repository under ROOT as octo-org/hello.world.git (main, and the
// head under refs/pull/1/head); answers the head commit and where every
// place's lines are.
export function writeFixtureRepository(root, blocks) {
  const work = join(root, 'work');
  mkdirSync(work);
  git(['init', '-q', '-b', 'main'], work);
  const files = [];
  for (let index = 0; index < FILES; index++) files.push(fileContents(index, blocks));
  for (const file of files) {
    mkdirSync(dirname(join(work, file.path)), { recursive: true });
    writeFileSync(join(work, file.path), file.old);
  }
  git(['add', '.'], work);
  git(['commit', '-q', '-m', 'Modules as they were'], work);
  git(['checkout', '-q', '-b', 'topic-1'], work);
  for (const file of files) writeFileSync(join(work, file.path), file.now);
  git(['commit', '-q', '-am', 'Rework the modules'], work);
  const bare = join(root, 'octo-org/hello.world.git');
  mkdirSync(bare, { recursive: true });
  git(['init', '-q', '--bare', bare], root);
  git(['push', '-q', bare, 'main', 'topic-1:refs/pull/1/head'], work);
  return {
    head: git(['rev-parse', 'topic-1'], work),
    files: files.map(({ path, places }) => ({ path, places })),
    additions: files.reduce((sum, file) => sum + file.additions, 0),
    deletions: files.reduce((sum, file) => sum + file.deletions, 0),
  };
}

const stamp = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString().replace(/\.\d{3}Z$/, 'Z');

// 30 review threads in GitHub's GraphQL shape: most on new lines, some on old
// lines, one spanning lines, some resolved, and three on a line no hunk shows.
export function threadNodes(fixture) {
  const nodes = [];
  for (let i = 0; i < 30; i++) {
    const file = fixture.files[(i * 7) % fixture.files.length];
    const place = file.places[(i * 5) % file.places.length];
    const outside = i % 10 === 9;
    const oldSide = i % 10 === 4;
    const line = outside ? 1 : oldSide ? place.oldLines[1] : place.newLines[1];
    const startLine = i === 2 ? place.newLines[0] : null;
    const authors = [
      { login: 'hubot', name: 'Hubot', avatarUrl: '' },
      { login: 'octocat', name: 'The Octocat', avatarUrl: '' },
    ];
    const comments = [];
    for (let c = 0; c < 1 + (i % 2); c++)
      comments.push({
        id: `PRRC_bench_${i}_${c}`,
        author: authors[(i + c) % 2],
        body: c === 0 ? `Why does \`${file.path}\` weigh this entry **differently** here?` : 'Because the registry may hand back nothing; see the fallback.',
        path: file.path,
        line,
        createdAt: stamp(200 - i),
        updatedAt: stamp(200 - i - (c === 1 ? 5 : 0)),
        url: `https://github.com/octo-org/hello.world/pull/1#discussion_r${9000 + i * 2 + c}`,
      });
    nodes.push({
      id: `PRRT_bench_${i}`,
      isResolved: i % 7 === 3,
      isOutdated: outside,
      path: file.path,
      line,
      startLine,
      diffSide: oldSide ? 'LEFT' : 'RIGHT',
      comments: { nodes: comments },
    });
  }
  return nodes;
}

// The agent's answer: 50 findings spread over the files, every one on a changed line.
export function reviewAnswer(fixture) {
  const categories = ['bug', 'security', 'testing', 'ux', 'convention', 'performance', 'other'];
  const priorities = ['high', 'medium', 'low'];
  const findings = [];
  for (let k = 0; k < 50; k++) {
    const file = fixture.files[(k * 11 + 3) % fixture.files.length];
    const place = file.places[(k * 3 + 1) % file.places.length];
    const oldSide = k % 8 === 5;
    const lineStart = oldSide ? place.oldLines[0] : place.newLines[0];
    findings.push({
      title: `Weight fallback ${k + 1} hides a missing entry`,
      body: `The fallback in \`${file.path}\` turns a missing registry entry into a weight.\n\n- It hides lookups that fail.\n- Callers cannot tell the two apart.`,
      priority: priorities[k % 3],
      confidence: 0.5 + (k % 5) / 10,
      category: categories[k % categories.length],
      location: { filePath: file.path, lineStart, lineEnd: oldSide ? lineStart : lineStart + 1, side: oldSide ? 'old' : 'new' },
    });
  }
  return {
    overallCorrectness: 'incorrect',
    overallExplanation: 'The fallbacks hide missing registry entries across the modules.',
    overallConfidence: 0.7,
    findings,
  };
}
