// Sessions through the MCP client library while the user changes what they
// rest on, one scenario per run (setup.scenario):
// - jobs: a cp, an rm and an mv, slowed by a proxy, each losing its rights
//   while it runs; their answers go to setup.out for the storage check;
// - mtime: agent.json edited in place with its modification time put back;
// - connections: profiles.json saved without a connection, then with one
//   changed, then as it was;
// - order: a mount on a closed port beside a live one, in either order.
import { readFileSync, renameSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const setup = JSON.parse(process.env.ORVO_E2E);
const failures = [];
const sessions = [];

function fail(text) { failures.push(text); }
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// As the desktop saves: a whole new file renamed over the old one.
function save(path, value) {
  const tmp = `${path}.${process.pid}.tmp`;
  writeFileSync(tmp, typeof value === 'string' ? value : JSON.stringify(value, null, 2));
  renameSync(tmp, path);
}

async function open(workspace) {
  const transport = new StdioClientTransport({
    command: setup.agent, args: ['mcp', '--workspace', workspace], env: setup.env, stderr: 'pipe',
  });
  const session = { workspace, stderr: '' };
  transport.stderr.on('data', (chunk) => { session.stderr += chunk; });
  session.client = new Client({ name: 'orvo-e2e', version: '1.0.0' });
  await session.client.connect(transport);
  const child = transport._process;
  session.exit = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  await session.client.listTools();
  sessions.push(session);
  return session;
}

async function call(session, tool, args) {
  try {
    return (await session.client.callTool({ name: tool, arguments: args })).structuredContent;
  } catch (e) {
    return { ok: false, error: { code: 'client', message: e.message } };
  }
}

// [tool, arguments, expected code or 'Ok', message pattern]
async function expect(session, label, calls) {
  for (const [tool, args, code, message] of calls) {
    const envelope = await call(session, tool, args);
    const got = envelope?.ok ? 'Ok' : envelope?.error?.code;
    const where = `${label}: ${tool} ${JSON.stringify(args)}`;
    if (got !== code) fail(`${where} gave ${JSON.stringify(envelope)}, not ${code}`);
    else if (message && !message(envelope.error?.message ?? '')) fail(`${where}: message ${envelope.error.message}`);
  }
}

const matching = (re) => (m) => re.test(m);

async function jobs() {
  const s = await open('jr');
  const out = {};
  // Starts the job, waits for its first object, takes the rights back, and
  // reads the answer the waiting call gets.
  async function revoked(label, tool, args, id, config, code, pattern) {
    const pending = call(s, tool, args);
    let started = false;
    for (let i = 0; i < 3000 && !started; i++) {
      const st = await call(s, 'job', { id });
      if (st?.ok && (st.data.done > 0 || st.data.trash.length > 0)) started = true;
      else if (st?.ok && st.data.status !== 'running') { fail(`${label}: ended before the change: ${JSON.stringify(st)}`); break; }
      else await sleep(10);
    }
    save(setup.config, config);
    const answer = await pending;
    save(setup.config, setup.granted);
    if (answer?.ok || answer?.error?.code !== code || !pattern.test(answer.error.message)) {
      fail(`${label}: answered ${JSON.stringify(answer)}`);
      return;
    }
    const status = await call(s, 'job', { id });
    if (status?.data?.status !== 'failed' || status.data.error?.code !== code) fail(`${label}: status ${JSON.stringify(status)}`);
    if (!(status?.data?.done < status?.data?.total)) fail(`${label}: the job got to its end: ${JSON.stringify(status)}`);
    out[label] = { copied: Number(pattern.exec(answer.error.message)[1]), trash: status.data.trash.length };
  }
  await revoked('cp', 'cp', { from: '/src/f/', to: '/dst/copy/' }, '1', setup.without_dst, 'OutsideWorkspace',
    /^rights revoked while the job ran: mount dst was removed from the workspace; it stopped after copying (\d+) objects?$/);
  await revoked('rm', 'rm', { path: '/rmsrc/f/', recursive: true, expect_count: setup.count + 1 }, '2', setup.rm_read,
    'ReadOnly', /^rights revoked while the job ran: mount rmsrc no longer permits deletion; it stopped with (0) of \d+ objects deleted$/);
  await revoked('mv', 'mv', { from: '/mvsrc/f/', to: '/dst/moved/' }, '3', setup.without_mvsrc, 'OutsideWorkspace',
    /^rights revoked while the job ran: mount mvsrc was removed from the workspace; it stopped after copying (\d+) objects?, the source left whole$/);
  // Granted again, a new job runs to its end.
  await expect(s, 'granted again', [['cp', { from: '/src/f/000', to: '/dst/single' }, 'Ok']]);
  writeFileSync(setup.out, JSON.stringify(out));
}

async function mtime() {
  // A whole second, so that putting it back restores it exactly.
  const when = 1767000000;
  utimesSync(setup.config, when, when);
  const s = await open('mt');
  await expect(s, 'full', [['write', { path: '/m/one.txt', content: 'one' }, 'Ok']]);
  const before = statSync(setup.config, { bigint: true });
  const text = readFileSync(setup.config, 'utf8');
  const edited = text.replace('"full"', '"read"');
  if (edited.length !== text.length || edited === text) fail('the edit must keep the length');
  writeFileSync(setup.config, edited);  // in place: the same file
  utimesSync(setup.config, when, when);
  const after = statSync(setup.config, { bigint: true });
  if (after.ino !== before.ino || after.size !== before.size || after.mtimeNs !== before.mtimeNs) {
    fail(`the edit shows more than its change time: ${before.mtimeNs} ${after.mtimeNs}`);
  }
  await expect(s, 'read', [
    ['write', { path: '/m/two.txt', content: 'two' }, 'ReadOnly'],
    ['read', { path: '/m/one.txt' }, 'Ok'],
  ]);
}

async function connections() {
  const s = await open('cx');
  const all = setup.profiles;
  await expect(s, 'saved', [
    ['read', { path: '/a/x.txt' }, 'Ok'],
    ['read', { path: '/b/y.txt' }, 'Ok'],
    ['read', { path: '/k/z.txt' }, 'Ok'],
  ]);
  save(setup.profiles_file, all.filter((p) => p.name !== 'pb'));
  const gone = matching(/^mount b: unknown or ambiguous profile pb; its connection was deleted or renamed/);
  await expect(s, 'pb deleted', [
    ['read', { path: '/b/y.txt' }, 'OutsideWorkspace', gone],
    ['write', { path: '/b/new.txt', content: 'x' }, 'OutsideWorkspace', gone],
    ['cp', { from: '/a/x.txt', to: '/b/x.txt' }, 'OutsideWorkspace', gone],
    ['read', { path: '/a/x.txt' }, 'Ok'],
    ['mounts', {}, 'Ok'],
  ]);
  const mounts = await call(s, 'mounts', {});
  const names = mounts?.data?.mounts?.map((m) => m.path).join(' ');
  if (names !== '/a/ /k/') fail(`mounts without pb: ${names}`);

  // A changed connection is used from the next call: an endpoint nobody
  // answers on, then keys the service refuses.
  save(setup.profiles_file, all.map((p) => (p.name === 'pa' ? { ...p, endpoint: setup.closed } : p)));
  const hidden = (m) => !m.includes(setup.closed_port) && !m.includes('127.0.0.1') && m.includes('[redacted]');
  await expect(s, 'pa moved', [
    ['read', { path: '/a/x.txt' }, 'BackendError', hidden],
    ['read', { path: '/b/y.txt' }, 'Ok'],
  ]);
  save(setup.profiles_file, all.map((p) => (p.name === 'ps' ? { ...p, secret_access_key: 'not-the-key' } : p)));
  await expect(s, 'ps keys changed', [
    ['read', { path: '/k/z.txt' }, 'BackendError', matching(/SignatureDoesNotMatch|403/)],
    ['read', { path: '/a/x.txt' }, 'Ok'],
  ]);
  save(setup.profiles_file, all);
  await expect(s, 'saved again', [
    ['read', { path: '/a/x.txt' }, 'Ok'],
    ['read', { path: '/b/y.txt' }, 'Ok'],
    ['read', { path: '/k/z.txt' }, 'Ok'],
  ]);
}

async function order() {
  for (const workspace of ['dead-first', 'live-first']) {
    const s = await open(workspace);
    const hidden = (m) => !m.includes(setup.closed_port) && !m.includes(setup.live_port) && !m.includes('127.0.0.1') &&
      m.includes('[redacted]');
    await expect(s, workspace, [
      // One call: each waits out the client's retries.
      ['read', { path: '/dead/x.txt' }, 'BackendError', hidden],
      ['read', { path: '/live/x.txt' }, 'Ok'],
    ]);
  }
}

const scenarios = { jobs, mtime, connections, order };
try {
  await scenarios[setup.scenario]();
} catch (e) {
  fail(`${setup.scenario}: ${e.stack}`);
}
for (const s of sessions) {
  await s.client.close();
  const code = await Promise.race([s.exit, sleep(10000).then(() => 'still running')]);
  if (code !== 0) fail(`${s.workspace}: server ended with ${code}; stderr: ${s.stderr}`);
}
console.log(`${failures.length} failures`);
for (const f of failures) console.log(`FAIL ${f}`);
process.exit(failures.length ? 1 : 0);
