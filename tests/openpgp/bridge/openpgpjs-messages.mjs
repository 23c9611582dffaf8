// The message side of the OpenPGP.js 6 peer, run as a black box by the
// interop tests. VAREK_NPM names the folder the test installed it into.
// Files are named by the test; "-" stands for none. Each command prints one
// JSON object.
//   encrypt <recipient cert> <signer key|-> <passphrase> <armor|binary> <in> <out>
//   decrypt <private key> <passphrase> <verification cert|-> <in> <out>
//   sign <private key> <passphrase> <detached|inline|cleartext> <armor|binary> <in> <out>
//   verify <cert> <detached|inline|cleartext> <in> <signature|-> <out>
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const openpgp = await import(pathToFileURL(join(process.env.VAREK_NPM, 'node_modules/openpgp/dist/node/openpgp.mjs')));
const [command, ...args] = process.argv.slice(2);

const isArmored = (bytes) => Buffer.from(bytes.subarray(0, 142)).toString('latin1').includes('-----BEGIN PGP ');
const text = async (file) => readFile(file, 'utf8');
const cert = async (file) => (file === '-' ? undefined : openpgp.readKey({ armoredKey: await text(file) }));
async function privateKey(file, passphrase) {
  if (file === '-') return undefined;
  const key = await openpgp.readPrivateKey({ armoredKey: await text(file) });
  return key.isDecrypted() ? key : openpgp.decryptKey({ privateKey: key, passphrase });
}
async function message(file) {
  const bytes = await readFile(file);
  return isArmored(bytes) ? openpgp.readMessage({ armoredMessage: bytes.toString('utf8') })
                          : openpgp.readMessage({ binaryMessage: bytes });
}
async function signatureResults(signatures) {
  const out = [];
  for (const signature of signatures) {
    let valid = false;
    try { valid = await signature.verified; } catch { valid = false; }
    out.push({ keyID: signature.keyID.toHex().toUpperCase(), valid });
  }
  return out;
}
const output = (value) => (typeof value === 'string' ? value : Buffer.from(value));

if (command === 'encrypt') {
  const [recipient, signer, passphrase, format, input, out] = args;
  const encrypted = await openpgp.encrypt({
    message: await openpgp.createMessage({ binary: await readFile(input) }),
    encryptionKeys: await cert(recipient), signingKeys: await privateKey(signer, passphrase),
    format: format === 'armor' ? 'armored' : 'binary',
  });
  await writeFile(out, output(encrypted));
  console.log('{}');
} else if (command === 'decrypt') {
  const [key, passphrase, verification, input, out] = args;
  const verificationKeys = await cert(verification);
  const { data, signatures } = await openpgp.decrypt({
    message: await message(input), decryptionKeys: await privateKey(key, passphrase),
    verificationKeys, format: 'binary',
  });
  await writeFile(out, Buffer.from(data));
  console.log(JSON.stringify({ signatures: verificationKeys ? await signatureResults(signatures) : [] }));
} else if (command === 'sign') {
  const [key, passphrase, kind, format, input, out] = args;
  const signingKeys = await privateKey(key, passphrase);
  let signed;
  if (kind === 'cleartext') {
    signed = await openpgp.sign({ message: await openpgp.createCleartextMessage({ text: await text(input) }), signingKeys });
  } else {
    signed = await openpgp.sign({
      message: await openpgp.createMessage({ binary: await readFile(input) }), signingKeys,
      detached: kind === 'detached', format: format === 'armor' ? 'armored' : 'binary',
    });
  }
  await writeFile(out, output(signed));
  console.log('{}');
} else if (command === 'verify') {
  const [certFile, kind, input, signatureFile, out] = args;
  const verificationKeys = await cert(certFile);
  let result;
  if (kind === 'cleartext') {
    result = await openpgp.verify({ message: await openpgp.readCleartextMessage({ cleartextMessage: await text(input) }), verificationKeys });
  } else if (kind === 'detached') {
    const bytes = await readFile(signatureFile);
    const signature = isArmored(bytes) ? await openpgp.readSignature({ armoredSignature: bytes.toString('utf8') })
                                       : await openpgp.readSignature({ binarySignature: bytes });
    result = await openpgp.verify({
      message: await openpgp.createMessage({ binary: await readFile(input) }), signature, verificationKeys, format: 'binary',
    });
  } else {
    result = await openpgp.verify({ message: await message(input), verificationKeys, format: 'binary' });
  }
  await writeFile(out, output(result.data ?? ''));
  console.log(JSON.stringify({ signatures: await signatureResults(result.signatures) }));
} else {
  console.error(`unknown command ${command}`);
  process.exit(2);
}
