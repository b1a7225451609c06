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

];
