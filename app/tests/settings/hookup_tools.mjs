// Starts the tool server as a coding agent would from the Codex block: its
// command and args, through the MCP client library over stdio, then lists
// the tools. Prints their names as one JSON array.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const setup = JSON.parse(process.env.ORVO_HOOKUP);
const transport = new StdioClientTransport({
  command: setup.command,
  args: setup.args,
  env: setup.env,
  stderr: 'pipe',
});
let stderr = '';
transport.stderr.on('data', (chunk) => { stderr += chunk; });
const client = new Client({ name: 'orvo-hookup', version: '1.0.0' });
try {
  await client.connect(transport);
  const listed = await client.listTools();
  await client.close();
  console.log(JSON.stringify(listed.tools.map((t) => t.name)));
} catch (e) {
  console.error(`${e}\nserver: ${stderr}`);
  process.exit(1);
}
