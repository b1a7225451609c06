// One session through the MCP client library while agent.json changes under
// it, as the settings window saves it (a new file renamed over the old):
// a mount removed, a mode lowered, the workspace deleted, then all of it
// granted again. Every step's calls are checked against what the file
// grants at that moment.
import { renameSync, writeFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const setup = JSON.parse(process.env.ORVO_E2E);
const failures = [];

function save(config) {
  const tmp = `${setup.config}.${process.pid}.tmp`;
  writeFileSync(tmp, JSON.stringify(config, null, 2));
  renameSync(tmp, setup.config);
}

const transport = new StdioClientTransport({
  command: setup.agent, args: ['mcp', '--workspace', 'rv'], env: setup.env, stderr: 'pipe',
});
let stderr = '';
transport.stderr.on('data', (chunk) => { stderr += chunk; });
const client = new Client({ name: 'orvo-e2e', version: '1.0.0' });
await client.connect(transport);
const child = transport._process;
const exit = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
await client.listTools();

// [tool, arguments, expected code or 'Ok', message pattern]
async function step(label, calls) {
  for (const [tool, args, code, message] of calls) {
    let envelope;
    try {
      envelope = (await client.callTool({ name: tool, arguments: args })).structuredContent;
    } catch (e) {
      failures.push(`${label}: ${tool} ${JSON.stringify(args)}: ${e.message}`);
      continue;
    }
    const got = envelope?.ok ? 'Ok' : envelope?.error?.code;
    if (got !== code) failures.push(`${label}: ${tool} ${JSON.stringify(args)} gave ${JSON.stringify(envelope)}, not ${code}`);
    else if (message && !message.test(envelope.error.message)) {
      failures.push(`${label}: ${tool} ${JSON.stringify(args)}: message ${envelope.error.message} !~ ${message}`);
    }
    if (tool === 'mounts' && got === 'Ok') {
      const seen = envelope.data.mounts.map((m) => `${m.path}${m.mode}`).join(' ');
      if (seen !== args_mounts[label]) failures.push(`${label}: mounts ${seen}, not ${args_mounts[label]}`);
    }
  }
}
const args_mounts = {
  granted: '/gone/write /keep/full /lowered/write',
  narrowed: '/keep/full /lowered/read',
  'granted again': '/gone/write /keep/full /lowered/write',
};

const outside = /outside this workspace/;
const readOnly = /does not permit/;
await step('granted', [
  ['mounts', {}, 'Ok'],
  ['ls', { path: '/gone/' }, 'Ok'],
  ['read', { path: '/gone/a.txt' }, 'Ok'],
]);

save(setup.narrowed);
await step('narrowed', [
  ['ls', { path: '/gone/' }, 'OutsideWorkspace', outside],
  ['read', { path: '/gone/a.txt' }, 'OutsideWorkspace', outside],
  ['write', { path: '/gone/new.txt', content: 'x' }, 'OutsideWorkspace', outside],
  ['write', { path: '/gone/a.txt', content: 'x', overwrite: true }, 'OutsideWorkspace', outside],
  ['rm', { path: '/gone/a.txt' }, 'OutsideWorkspace', outside],
  ['write', { path: '/lowered/new.txt', content: 'x' }, 'ReadOnly', readOnly],
  ['edit', { path: '/lowered/b.txt', old: 'lowered', new: 'b' }, 'ReadOnly', readOnly],
  ['read', { path: '/lowered/b.txt' }, 'Ok'],
  ['mounts', {}, 'Ok'],
]);

save(setup.without);
const gone = /unknown or ambiguous workspace rv/;
await step('deleted', [
  ['mounts', {}, 'OutsideWorkspace', gone],
  ['ls', { path: '/keep/' }, 'OutsideWorkspace', gone],
  ['read', { path: '/keep/c.txt' }, 'OutsideWorkspace', gone],
  ['write', { path: '/keep/new.txt', content: 'x' }, 'OutsideWorkspace', gone],
]);

save(setup.granted);
await step('granted again', [
  ['mounts', {}, 'Ok'],
  ['read', { path: '/gone/a.txt' }, 'Ok'],
]);

await client.close();
const code = await Promise.race([exit, new Promise((r) => setTimeout(() => r('still running'), 10000))]);
if (code !== 0) failures.push(`server ended with ${code}; stderr: ${stderr}`);
console.log(`${failures.length} failures`);
for (const f of failures) console.log(`FAIL ${f}`);
process.exit(failures.length ? 1 : 0);
