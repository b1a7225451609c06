// One session per workspace through the MCP client library over stdio, as
// a coding agent holds it: initialize, tools/list (which arms the client's
// output-schema checks), then every case of tool_cases.mjs. Writes the calls
// it made so that the C++ side can match them with the audit rows.
import { writeFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { cases, catalogue } from './tool_cases.mjs';

const setup = JSON.parse(process.env.ORVO_E2E);
const failures = [];
const calls = [];
const sessions = new Map();

function contains(actual, expected, where) {
  if (expected instanceof RegExp) {
    if (typeof actual !== 'string' || !expected.test(actual)) return `${where}: ${JSON.stringify(actual)} !~ ${expected}`;
    return null;
  }
  if (typeof expected === 'function') return expected(actual) ? null : `${where}: ${JSON.stringify(actual)} refused`;
  if (Array.isArray(expected)) {
    if (!Array.isArray(actual) || actual.length !== expected.length) {
      return `${where}: ${JSON.stringify(actual)} is not ${JSON.stringify(expected)}`;
    }
    for (let i = 0; i < expected.length; i++) {
      const f = contains(actual[i], expected[i], `${where}[${i}]`);
      if (f) return f;
    }
    return null;
  }
  if (expected !== null && typeof expected === 'object') {
    if (actual === null || typeof actual !== 'object' || Array.isArray(actual)) {
      return `${where}: ${JSON.stringify(actual)} is not an object`;
    }
    for (const [k, v] of Object.entries(expected)) {
      if (!(k in actual)) return `${where}.${k} missing in ${JSON.stringify(actual)}`;
      const f = contains(actual[k], v, `${where}.${k}`);
      if (f) return f;
    }
    return null;
  }
  return actual === expected ? null : `${where}: ${JSON.stringify(actual)} !== ${JSON.stringify(expected)}`;
}

async function open(workspace) {
  const transport = new StdioClientTransport({
    command: setup.agent,
    args: ['mcp', '--workspace', workspace],
    env: setup.env,
    stderr: 'pipe',
  });
  const session = { workspace, transport, stderr: '', exit: new Promise(() => {}) };
  transport.stderr.on('data', (chunk) => { session.stderr += chunk; });
  const client = new Client({ name: 'orvo-e2e', version: '1.0.0' });
  await client.connect(transport);
  const child = transport._process;
  session.exit = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  session.client = client;

  const listed = await client.listTools();
  const names = listed.tools.map((t) => t.name);
  const f = contains(names, catalogue, `tools/list of ${workspace}`);
  if (f) failures.push(f);
  if (listed.nextCursor !== undefined) failures.push(`tools/list of ${workspace} has a next cursor`);
  // No cursor was handed out: one given is invalid params.
  for (const cursor of ['bogus', 5]) {
    try {
      await client.listTools({ cursor });
      failures.push(`tools/list of ${workspace} took the cursor ${JSON.stringify(cursor)}`);
    } catch (e) {
      if (e?.code !== -32602) failures.push(`tools/list with cursor ${JSON.stringify(cursor)}: ${e}`);
    }
  }
  return session;
}

async function session(workspace) {
  if (!sessions.has(workspace)) sessions.set(workspace, await open(workspace));
  return sessions.get(workspace);
}

for (const c of cases) {
  const workspace = c.workspace ?? 'w';
  const label = `${c.name} (${c.tool} ${JSON.stringify(c.args)})`;
  let result;
  try {
    const s = await session(workspace);
    result = await s.client.callTool({ name: c.tool, arguments: c.args });
  } catch (e) {
    failures.push(`${label}: ${e.message}`);
    continue;
  }
  const envelope = result.structuredContent;
  calls.push({ workspace, tool: c.tool, result: envelope?.ok ? 'Ok' : String(envelope?.error?.code) });
  if (c.job !== undefined) calls.push({ workspace, tool: `${c.tool}.completed`, result: c.job });
  const problems = [];
  if (result.isError !== !c.ok) problems.push(`isError is ${result.isError}`);
  if (envelope?.ok !== c.ok) problems.push(`ok is ${envelope?.ok}`);
  const f = c.ok ? contains(envelope?.data, c.data ?? {}, 'data') : contains(envelope?.error, c.error ?? {}, 'error');
  if (f) problems.push(f);
  if (c.text !== undefined) {
    const t = contains(result.content?.[0]?.text, c.text, 'text');
    if (t) problems.push(t);
  }
  if (problems.length) failures.push(`${label}: ${problems.join('; ')}\n  got ${JSON.stringify(result)}`);
}

for (const s of sessions.values()) {
  await s.client.close();
  const code = await Promise.race([s.exit, new Promise((r) => setTimeout(() => r('still running'), 10000))]);
  if (code !== 0) failures.push(`server of ${s.workspace} ended with ${code}; stderr: ${s.stderr}`);
  else {
    // A failed copy or move marks the namespaces it touched for re-indexing
    // and says so; nothing else may reach standard error.
    const other = s.stderr.split('\n').filter(
      (l) => l !== '' && !/^core index update failed for namespace .*: backend operation did not finish$/.test(l));
    if (other.length) failures.push(`server of ${s.workspace} wrote to stderr: ${s.stderr}`);
  }
}

writeFileSync(setup.calls, JSON.stringify(calls));
console.log(`${cases.length} cases, ${failures.length} failures`);
for (const f of failures) console.log(`FAIL ${f}`);
process.exit(failures.length ? 1 : 0);
