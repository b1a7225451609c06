// Round trips of tools/call through the MCP client library over stdio, as
// a coding agent makes them: `ls` of a 1,000-entry folder answered from the
// index, and `stat` of one object. Prints the percentiles as one JSON line.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { performance } from 'node:perf_hooks';

const setup = JSON.parse(process.env.ORVO_BENCH);
const transport = new StdioClientTransport({
  command: setup.agent,
  args: ['mcp', '--workspace', setup.workspace],
  env: setup.env,
  stderr: 'inherit',
});
const client = new Client({ name: 'orvo-bench', version: '1.0.0' });
await client.connect(transport);
await client.listTools();  // arms the client's output-schema checks, as agents do

async function call(name, args) {
  const r = await client.callTool({ name, arguments: args });
  if (r.isError) throw new Error(`${name}: ${JSON.stringify(r.structuredContent)}`);
  return r.structuredContent.data;
}

async function timed(name, args, n) {
  const ms = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await call(name, args);
    ms.push(performance.now() - t);
  }
  ms.sort((a, b) => a - b);
  const at = (q) => ms[Math.min(ms.length - 1, Math.floor(q * ms.length))];
  return { p50: at(0.5), p95: at(0.95), max: ms[ms.length - 1] };
}

// One live listing stores the folder in the index; later ones read it back.
await call('ls', { path: setup.folder, fresh: true, limit: 1000 });
const indexed = await call('ls', { path: setup.folder, limit: 1000 });
if (indexed.source !== 'index') throw new Error(`ls answered from ${indexed.source}`);
if (indexed.entries.length !== setup.entries) throw new Error(`ls gave ${indexed.entries.length} entries`);

await timed('ls', { path: setup.folder, limit: 1000 }, 50);
const ls = await timed('ls', { path: setup.folder, limit: 1000 }, setup.calls);
await timed('stat', { path: setup.object }, 50);
const stat = await timed('stat', { path: setup.object }, setup.calls);
console.log(JSON.stringify({ ls, stat }));
await client.close();
