// The version 6 peer of the bridge's interop tests: OpenPGP.js 6 run as a
// black box. VAREK_NPM names the folder the test installed it into.
//   node openpgpjs-peer.mjs generate <curve25519|curve448> <passphrase>
//   node openpgpjs-peer.mjs read <armored key file> [passphrase]
// Each prints one JSON object.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const openpgp = await import(pathToFileURL(join(process.env.VAREK_NPM, 'node_modules/openpgp/dist/node/openpgp.mjs')));
const config = { v6Keys: true, aeadProtect: true, s2kType: openpgp.enums.s2k.argon2 };
const [command, ...args] = process.argv.slice(2);

if (command === 'generate') {
  const [curve, passphrase] = args;
  const { privateKey } = await openpgp.generateKey({
    type: curve, userIDs: [{ name: 'Js Peer', email: 'js@example.org' }], passphrase,
    keyExpirationTime: 365 * 24 * 3600, format: 'object', config,
    // An hour old, so that the bridge's edits are strictly newer than every
    // signature made here and no reader has to break a same-second tie.
    date: new Date(Date.now() - 3600 * 1000),
  });
  console.log(JSON.stringify({
    privateKey: privateKey.armor(config), fingerprint: privateKey.getFingerprint().toUpperCase(),
  }));
} else if (command === 'read') {
  const [file, passphrase] = args;
  let key = await openpgp.readPrivateKey({ armoredKey: await readFile(file, 'utf8') });
  if (passphrase) key = await openpgp.decryptKey({ privateKey: key, passphrase });
  await key.verifyPrimaryKey();
  const expiration = await key.getExpirationTime();
  const subkeys = [];
  for (const subkey of key.subkeys) {
    subkeys.push({
      algorithm: subkey.getAlgorithmInfo().algorithm,
      version: subkey.keyPacket.version,
      revoked: await subkey.isRevoked(),
    });
  }
  const userIDs = [];
  for (const user of key.users) {
    try { await user.verify(); userIDs.push(user.userID.userID); } catch { /* revoked or invalid */ }
  }
  console.log(JSON.stringify({
    fingerprint: key.getFingerprint().toUpperCase(),
    version: key.keyPacket.version,
    decrypted: key.isDecrypted(),
    expiresAt: expiration === Infinity ? null : Math.floor(expiration.getTime() / 1000),
    userIDs,
    subkeys,
  }));
} else {
  console.error(`unknown command ${command}`);
  process.exit(2);
}
