// The tool calls of the end-to-end session, each made through the real MCP
// client (which checks every result against the tool's output schema).
//
// World (set up by agent_e2e_test.cpp): bucket "orvo-e2e" on moto holding
// docs/a.txt ("alpha\nbeta\n"), docs/sub/b.md ("# b\n"), docs/img.png (a PNG
// header) and ro/readme.txt ("read only\n"). Workspaces:
//   w       mounts /docs (prefix "docs", full) and /ro (prefix "ro/", read);
//           max_share_ttl 7200, other limits default
//   down    mount /d on an endpoint where nothing listens (read)
// Cases run in order, one session per workspace.
//
// A case: { name, tool, args, workspace = 'w', ok, data, error, text }.
//   ok true:  `data` must be contained in structuredContent.data;
//   ok false: `error` must be contained in structuredContent.error.
//   text: a RegExp or exact string for the first text block.
// "Contained": objects by their listed members, arrays whole and in order,
// RegExps match strings, functions return true.

const refused = (message) => ({ code: 'InvalidArgument', message });

export const catalogue = [
  'mounts', 'ls', 'stat', 'read', 'write', 'edit', 'glob', 'search', 'grep',
  'mkdir', 'cp', 'mv', 'rm', 'share', 'job',
];

export const cases = [
  // The dispatcher's own checks, before any tool runs.
  { name: 'tool names are exact', tool: 'Read', args: { path: '/docs/a.txt' }, ok: false,
    error: refused('unknown tool'), text: 'InvalidArgument: unknown tool' },
  { name: 'empty tool name', tool: '', args: {}, ok: false, error: refused('unknown tool') },
  { name: 'mounts takes no argument, not even null', tool: 'mounts', args: { path: null }, ok: false,
    error: refused('unknown argument for this tool') },
  { name: 'undeclared argument', tool: 'ls', args: { recursive: true }, ok: false,
    error: refused('unknown argument for this tool') },
  { name: 'null required argument', tool: 'read', args: { path: null }, ok: false,
    error: refused('missing required argument') },
  { name: 'missing one of two required', tool: 'cp', args: { from: '/docs/a.txt' }, ok: false,
    error: refused('missing required argument') },
  { name: 'wrong JSON type', tool: 'read', args: { path: 5 }, ok: false, error: refused('invalid tool arguments') },
  { name: 'negative count', tool: 'share', args: { path: '/docs/a.txt', ttl: -5 }, ok: false,
    error: refused('invalid tool arguments') },
  { name: 'fractional count', tool: 'share', args: { path: '/docs/a.txt', ttl: 1.5 }, ok: false,
    error: refused('invalid tool arguments') },
  { name: 'number as text', tool: 'share', args: { path: '/docs/a.txt', ttl: '60' }, ok: false,
    error: refused('invalid tool arguments') },
  { name: 'edit with empty old', tool: 'edit', args: { path: '/docs/a.txt', old: '', new: 'x' }, ok: false,
    error: refused('old must not be empty') },
  { name: 'job action is exact', tool: 'job', args: { id: '1', action: 'Status' }, ok: false,
    error: refused('job action must be status or cancel') },

  // mounts, ls, glob and search.
  { name: 'mounts: modes, providers and the limits', tool: 'mounts', args: {}, ok: true,
    data: { mounts: (m) => m.length === 2 && m[0].path === '/docs/' && m[0].mode === 'full' && m[1].mode === 'read' },
    text: /^limits=\{"backend_concurrency":8,[^\n]*\}\ndocs full letter index=\w+ overlaps=\[\]\nro read letter index=\w+ overlaps=\[\]$/ },
  { name: 'ls of the workspace root', tool: 'ls', args: { path: '/' }, ok: true,
    data: { index: { state: 'mounts' }, source: 'live', cut: false, cursor: null },
    text: 'source=live index={"state":"mounts"} cut=false\n/docs/\tdir\t0\n/ro/\tdir\t0' },
  { name: 'ls of a folder', tool: 'ls', args: { path: '/docs/' }, ok: true,
    data: { cut: false, entries: (e) => e.map((x) => x.path).join() === '/docs/a.txt,/docs/img.png,/docs/sub/' } },
  { name: 'ls pages with a cursor', tool: 'ls', args: { path: '/docs/', limit: 1 }, ok: true,
    data: { cut: true, cursor: Buffer.from('/docs/a.txt').toString('base64url') } },
  { name: 'ls depth 2 flattens in path order', tool: 'ls', args: { path: '/docs/', depth: 2 }, ok: true,
    data: { source: 'mixed', entries: (e) => e.some((x) => x.path === '/docs/sub/b.md' && x.depth === 2) } },
  { name: 'ls depth out of range', tool: 'ls', args: { path: '/docs/', depth: 4 }, ok: false,
    error: refused('depth must be 1..=3') },
  { name: 'ls limit out of range', tool: 'ls', args: { path: '/docs/', limit: 0 }, ok: false,
    error: refused('limit must be 1..=1000') },
  { name: 'ls of an unknown mount', tool: 'ls', args: { path: '/nope/' }, ok: false,
    error: { code: 'OutsideWorkspace', message: 'path is outside this workspace' } },
  { name: 'glob over the index', tool: 'glob', args: { path: '/docs/', pattern: '**/*.md' }, ok: true,
    data: { source: 'index', entries: (e) => e.map((x) => x.path).join() === '/docs/sub/b.md' } },
  { name: 'glob cursor that is not a path', tool: 'glob', args: { pattern: '*', cursor: 'eA' }, ok: false,
    error: refused('invalid path cursor') },
  { name: 'search by name', tool: 'search', args: { query: 'b.md' }, ok: true,
    data: { source: 'index', entries: (e) => e.length >= 1 && e[0].path === '/docs/sub/b.md' } },
  { name: 'search cursor past the end of counting', tool: 'search',
    args: { query: 'a', cursor: Buffer.from('rank:18446744073709551615').toString('base64url') }, ok: false,
    error: refused('invalid search cursor') },

  // stat and read.
  { name: 'stat of a file', tool: 'stat', args: { path: '/docs/a.txt' }, ok: true,
    data: { path: '/docs/a.txt', size: 11, is_dir: false, etag: /^".+"$/, mtime: (t) => Number.isInteger(t) },
    text: /^\/docs\/a\.txt 11 B etag="\\".+\\""$/ },
  { name: 'stat of a folder', tool: 'stat', args: { path: '/docs/sub/' }, ok: true,
    data: { path: '/docs/sub/', is_dir: true } },
  { name: 'stat of a missing object', tool: 'stat', args: { path: '/docs/none.txt' }, ok: false,
    error: { code: 'NotFound', message: 'workspace object not found' } },
  { name: 'stat of a trash path', tool: 'stat', args: { path: '/docs/.tavik-trash/x' }, ok: false,
    error: { code: 'InvalidPath' } },
  { name: 'stat where storage is unreachable', workspace: 'down', tool: 'stat', args: { path: '/d/x' }, ok: false,
    error: { code: 'BackendError', retryable: true, message: /^Unexpected: HeadObject "x" failed: / } },
  { name: 'read numbered lines', tool: 'read', args: { path: '/docs/a.txt' }, ok: true,
    data: { kind: 'text', lines: [{ line: 1, text: 'alpha' }, { line: 2, text: 'beta' }], truncated: false,
      fetched_cut: false, cursor: null, next_offset: null, bytes: 11 },
    text: /^\/docs\/a\.txt etag=Some\("\\".+\\""\) fetched=11 B\n1:alpha\n2:beta$/ },
  { name: 'read one line and a cursor', tool: 'read', args: { path: '/docs/a.txt', limit: 1 }, ok: true,
    data: { lines: [{ line: 1, text: 'alpha' }], truncated: true, next_offset: 1,
      cursor: Buffer.from('[6,2]').toString('base64url') } },
  { name: 'read from the cursor', tool: 'read',
    args: { path: '/docs/a.txt', cursor: Buffer.from('[6,2]').toString('base64url') }, ok: true,
    data: { lines: [{ line: 2, text: 'beta' }], truncated: false, cursor: null } },
  { name: 'read skips lines by offset', tool: 'read', args: { path: '/docs/a.txt', offset: 1 }, ok: true,
    data: { lines: [{ line: 2, text: 'beta' }] } },
  { name: 'read an image', tool: 'read', args: { path: '/docs/img.png' }, ok: true,
    data: { kind: 'image', bytes: 32, size: 32 }, text: /^\/docs\/img\.png 32 B etag=".+"$/ },
  { name: 'read a folder', tool: 'read', args: { path: '/docs/sub/' }, ok: false,
    error: refused('read requires a file') },
  { name: 'read cursor at line 2 of byte 0', tool: 'read',
    args: { path: '/docs/a.txt', cursor: Buffer.from('[0,2]').toString('base64url') }, ok: false,
    error: refused('invalid read cursor') },
  { name: 'read padded cursor', tool: 'read', args: { path: '/docs/a.txt', cursor: 'WzAsMV0=' }, ok: false,
    error: refused('invalid cursor') },
  { name: 'read line limit', tool: 'read', args: { path: '/docs/a.txt', limit: 10001 }, ok: false,
    error: refused('line limit must be 1..=10000') },

  // grep.
  { name: 'grep over a folder', tool: 'grep', args: { path: '/docs/', pattern: 'a' }, ok: true,
    data: { matches: [{ path: '/docs/a.txt', line: 1, text: 'alpha', context: [] },
      { path: '/docs/a.txt', line: 2, text: 'beta', context: [] }], skipped: { binary: 1, glob: 0 }, cut: false,
    cursor: null, scanned: 3 },
    text: /^source=(index|live) index=\{.*\} scanned=3 bytes=47 skipped=\{"backend":0,"binary":1,"budget":0,"glob":0,"too_large":0\} cut=false\n\/docs\/a\.txt:1:alpha\n\/docs\/a\.txt:2:beta$/ },
  { name: 'grep with context and a glob', tool: 'grep',
    args: { path: '/docs/', pattern: '^beta$', context: 1, glob: '**/*.txt' }, ok: true,
    data: { matches: [{ path: '/docs/a.txt', line: 2, text: 'beta', context: [{ line: 1, text: 'alpha' }] }],
      skipped: { glob: 2 } } },
  { name: 'grep pages by match limit', tool: 'grep', args: { path: '/docs/a.txt', pattern: 'a', limit: 1 }, ok: true,
    data: { cut: true, source: 'live', index_age: null,
      cursor: Buffer.from('["/docs/a.txt",1]').toString('base64url') } },
  { name: 'grep invalid regex', tool: 'grep', args: { path: '/docs/', pattern: '(' }, ok: false,
    error: refused('invalid or oversized regex') },
  { name: 'grep context out of range', tool: 'grep', args: { path: '/docs/', pattern: 'a', context: 11 }, ok: false,
    error: refused('context must be 0..=10') },
  { name: 'grep cursor outside the scope', tool: 'grep',
    args: { path: '/docs/sub/', pattern: 'a', cursor: Buffer.from('["/docs/a.txt",1]').toString('base64url') },
    ok: false, error: refused('cursor is outside grep scope') },

  // write and edit.
  { name: 'write creates', tool: 'write', args: { path: '/docs/new.txt', content: 'one\ntwo\n' }, ok: true,
    data: { path: '/docs/new.txt', bytes: 8, trash: [], etag: /^".+"$/, strength: /^(strong|weak)$/ },
    text: /^wrote \/docs\/new\.txt 8 B etag="\\".+\\"" strength=(strong|weak)$/ },
  { name: 'write refuses an existing object', tool: 'write', args: { path: '/docs/new.txt', content: 'x' }, ok: false,
    error: { code: 'Conflict', message: 'already exists; pass overwrite:true or if_match', current_etag: /^".+"$/ } },
  { name: 'write with both guards', tool: 'write',
    args: { path: '/docs/new.txt', content: 'x', if_match: 'e', overwrite: true }, ok: false,
    error: refused('choose if_match or overwrite, not both') },
  { name: 'write on a read mount', tool: 'write', args: { path: '/ro/x.txt', content: 'x' }, ok: false,
    error: { code: 'ReadOnly', message: 'mount does not permit this operation' } },
  { name: 'write to a folder path', tool: 'write', args: { path: '/docs/dir/', content: 'x' }, ok: false,
    error: { code: 'InvalidPath' } },
  { name: 'overwrite on a full mount keeps the old version', tool: 'write',
    args: { path: '/docs/new.txt', content: 'one\ntwo\nthree\n', overwrite: true }, ok: true,
    data: { bytes: 14, trash: (t) => t.length === 1 && t[0].startsWith('/docs/.tavik-trash/') } },
  { name: 'edit replaces once', tool: 'edit', args: { path: '/docs/new.txt', old: 'two', new: '2' }, ok: true,
    data: { path: '/docs/new.txt', bytes: 12, replacements: 1, trash: (t) => t.length === 1 },
    text: /^edited \/docs\/new\.txt 12 B etag="\\".+\\"" strength=(strong|weak)$/ },
  { name: 'edit of text that is not unique', tool: 'edit', args: { path: '/docs/new.txt', old: 'e', new: 'E' },
    ok: false, error: { code: 'InvalidArgument', count: 3, message: 'old text is not unique; use replace_all:true' } },
  { name: 'edit of every occurrence', tool: 'edit',
    args: { path: '/docs/new.txt', old: 'e', new: 'E', replace_all: true }, ok: true, data: { replacements: 3 } },
  { name: 'edit of absent text', tool: 'edit', args: { path: '/docs/new.txt', old: 'zzz', new: 'y' }, ok: false,
    error: { code: 'NotFound', message: 'old text was not found' } },
  { name: 'edit with a stale etag', tool: 'edit',
    args: { path: '/docs/new.txt', old: '2', new: 'two', if_match: 'stale' }, ok: false,
    error: { code: 'Conflict', current_etag: /^".+"$/, message: /^changed since read; current_etag is ".+"$/ } },
  { name: 'edit of a binary file', tool: 'edit', args: { path: '/docs/img.png', old: 'a', new: 'b' }, ok: false,
    error: refused('binary files cannot be edited; use share') },
  { name: 'read after the edits', tool: 'read', args: { path: '/docs/new.txt' }, ok: true,
    data: { lines: [{ line: 1, text: 'onE' }, { line: 2, text: '2' }, { line: 3, text: 'thrEE' }] } },

  // mkdir.
  { name: 'mkdir makes a folder marker', tool: 'mkdir', args: { path: '/docs/made' }, ok: true,
    data: { path: '/docs/made' }, text: 'created directory /docs/made' },
  { name: 'mkdir on a read mount', tool: 'mkdir', args: { path: '/ro/x' }, ok: false,
    error: { code: 'ReadOnly', message: 'mount does not permit this operation' } },
  { name: 'mkdir of a mount root', tool: 'mkdir', args: { path: '/docs' }, ok: false,
    error: { code: 'InvalidPath' } },

  // share: the lifetime is the caller's, at most the workspace's max_share_ttl (7200 here).
  { name: 'share signs an hour by default', tool: 'share', args: { path: '/docs/a.txt' }, ok: true,
    data: { path: '/docs/a.txt', ttl: 3600, url: /^http:\/\/127\.0\.0\.1:\d+\/.*X-Amz-Expires=3600/ },
    text: /^shared \/docs\/a\.txt ttl=3600 s\nhttp:\/\/127\.0\.0\.1:\d+\/\S+$/ },
  { name: 'share lowers a long ttl to the workspace cap', tool: 'share', args: { path: '/ro/readme.txt', ttl: 999999 },
    ok: true, data: { path: '/ro/readme.txt', ttl: 7200, url: /X-Amz-Expires=7200/ } },
  { name: 'share of zero seconds', tool: 'share', args: { path: '/docs/a.txt', ttl: 0 }, ok: false,
    error: refused('ttl must be positive') },
  { name: 'share outside the mounts', tool: 'share', args: { path: '/nope/a.txt' }, ok: false,
    error: { code: 'OutsideWorkspace', message: 'path is outside this workspace' } },
];
