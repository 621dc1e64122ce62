// The service's own setup commands: "generate-certificates DIR" makes a set the listener serves
// and a client trusting only ca_cert.pem accepts for localhost; "generate-secret INI" gives the
// installation a token key that the service then verifies session tokens with.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import {
  DEFAULT_SECRET, connectClient, exchange, freePort, makeBaseDir, removeBaseDir, serviceBinary,
  sessionClaims, signToken, startService,
} from './lib/index.mjs';

const execFileAsync = promisify(execFile);
const FILES = ['ca_cert.pem', 'server_cert.pem', 'server_key.pem'];

// Runs the service binary with args; resolves with { code, stdout, stderr } whatever the exit code.
async function runService(args) {
  try {
    const { stdout, stderr } = await execFileAsync(serviceBinary, args);
    return { code: 0, stdout, stderr };
  } catch (error) {
    return { code: error.code, stdout: error.stdout, stderr: error.stderr };
  }
}

async function readSet(dir) {
  return Promise.all(FILES.map((name) => fs.readFile(path.join(dir, name), 'utf8')));
}

let baseDir;
let certificates;
let ini;
before(async () => {
  baseDir = await makeBaseDir('kelvora-generate-');
  certificates = path.join(baseDir, 'Certificado');
  ini = path.join(baseDir, 'SvcKelvoraSiTef.ini');
});
after(async () => {
  await removeBaseDir(baseDir);
});

test('generate-certificates makes the folder and a private key only its owner reads', async () => {
  const result = await runService(['generate-certificates', certificates]);
  assert.equal(result.code, 0, result.stderr);
  assert.deepEqual((await fs.readdir(certificates)).sort(), FILES);
  assert.equal((await fs.stat(path.join(certificates, 'server_key.pem'))).mode & 0o777, 0o600);
  assert.match(await fs.readFile(path.join(certificates, 'server_key.pem'), 'utf8'),
    /^-----BEGIN PRIVATE KEY-----\n/);
});

test('under umask 000 both generators make private folders, certificates 0644 and the key 0600', async () => {
  const script = fileURLToPath(new URL('../../tools/generate-certificates.sh', import.meta.url));
  const generators = [
    { name: 'service', command: [serviceBinary, 'generate-certificates'] },
    { name: 'script', command: [script] },
  ];
  for (const { name, command } of generators) {
    const base = path.join(baseDir, `umask-${name}`, 'base');
    const dir = path.join(base, 'Certificado');
    await execFileAsync('sh', ['-c', 'umask 000 && exec "$@"', 'sh', ...command, dir]);
    const mode = async (...parts) => (await fs.stat(path.join(...parts))).mode & 0o777;
    assert.deepEqual(
      [await mode(base), await mode(dir), ...await Promise.all(FILES.map((file) => mode(dir, file)))],
      [0o750, 0o750, 0o644, 0o644, 0o600], name);
  }
});

test('an existing set is kept without --force and replaced with it', async () => {
  const before = await readSet(certificates);
  const refused = await runService(['generate-certificates', certificates]);
  assert.equal(refused.code, 1);
  assert.match(refused.stderr, /already exists.*--force/);
  assert.deepEqual(await readSet(certificates), before);

  const forced = await runService(['generate-certificates', '--force', certificates]);
  assert.equal(forced.code, 0, forced.stderr);
  const replaced = await readSet(certificates);
  FILES.forEach((name, i) => assert.notEqual(replaced[i], before[i], name));
});

test('a bad command line is refused with the usage', async () => {
  for (const args of [['generate-certificates'], ['generate-certificates', '--days', '826', 'x'],
    ['generate-secret'], ['generate-secret', '--force', 'x.ini']]) {
    const result = await runService(args);
    assert.equal(result.code, 2, args.join(' '));
    assert.match(result.stderr, /generate-certificates \[--force\] \[--days N\] DIR/);
  }
});

test('the script refuses a validity browsers would refuse, as the service does', async () => {
  const script = fileURLToPath(new URL('../../tools/generate-certificates.sh', import.meta.url));
  for (const days of ['826', '2000', '99999999999999999999']) {
    const dir = path.join(baseDir, `too-long-${days.length}`);
    await assert.rejects(execFileAsync(script, ['--days', days, dir]),
      (error) => error.code === 2 && /at most 825/.test(error.stderr), days);
    await assert.rejects(fs.stat(dir), { code: 'ENOENT' });
  }
});

test('generate-secret writes a key once and never prints it', async () => {
  await fs.writeFile(ini, '[sitef]\npdv_number=7\n');
  const first = await runService(['generate-secret', ini]);
  assert.equal(first.code, 0, first.stderr);
  const text = await fs.readFile(ini, 'utf8');
  const key = /^jwt_secret=([A-Za-z0-9]{32})$/m.exec(text)?.[1];
  assert.ok(key, text);
  assert.ok(!first.stdout.includes(key) && !first.stderr.includes(key));

  const second = await runService(['generate-secret', ini]);
  assert.equal(second.code, 0, second.stderr);
  assert.equal(await fs.readFile(ini, 'utf8'), text);
});

test('the service serves the set and verifies tokens with the generated key', async () => {
  const key = /^jwt_secret=(\w+)$/m.exec(await fs.readFile(ini, 'utf8'))[1];
  const ca = await fs.readFile(path.join(certificates, 'ca_cert.pem'));
  const port = await freePort();
  const service = await startService({ baseDir, port });
  try {
    // The host name "localhost" is checked against the certificate, which only ca_cert.pem vouches for.
    for (const host of ['localhost', '127.0.0.1']) {
      const client = await connectClient(port, { host, ca, servername: 'localhost' });
      try {
        const cases = [{ secret: key, type: 'session' }, { secret: DEFAULT_SECRET, type: 'error' }];
        for (const { secret, type } of cases) {
          const reply = await exchange(client, {
            route: '/session/start', type: 'session', token: signToken(sessionClaims(), { secret }),
          });
          assert.equal(reply.type, type, JSON.stringify(reply));
        }
      } finally {
        await client.terminate();
      }
    }
    const stranger = path.join(baseDir, 'stranger');
    await fs.mkdir(stranger);
    assert.equal((await runService(['generate-certificates', stranger])).code, 0);
    await assert.rejects(connectClient(port, {
      host: 'localhost', ca: await fs.readFile(path.join(stranger, 'ca_cert.pem')),
    }), /self[- ]signed|unable to verify|certificate/i);
  } finally {
    await service.stop();
  }
});
