#!/usr/bin/env node
// Starts the installed, patched @20minutes/s3rver with the command-line options of its lib/cli.js
// (the package declares a bin/ script that it does not ship, so the CLI module is driven here).
//   node --openssl-legacy-provider run-server.js -d DATA -a 127.0.0.1 -p PORT [--service-endpoint H] [-s]
// --openssl-legacy-provider is needed: the server encrypts ListObjectsV2 continuation tokens with
// DES, and without the legacy provider a truncated page is a 500 InternalError.
// Env S3_ACCESS_KEY / S3_SECRET_KEY: one more key pair the server accepts besides the built-in
// S3RVER / S3RVER.
// Once the server listens, one line "s3server ready on ADDRESS:PORT" goes to stdout; readiness
// checks look for it (a bare port check could be answered by another process holding the port).
// Exits with status 1 when the server cannot start (e.g. EADDRINUSE), the error on stderr.
'use strict';
const path = require('path');

const lib = path.join(__dirname, 'node_modules', '@20minutes', 's3rver', 'lib');
if (process.env.S3_ACCESS_KEY) {
  require(path.join(lib, 'models', 'account')).DUMMY_ACCOUNT.createKeyPair(
    process.env.S3_ACCESS_KEY, process.env.S3_SECRET_KEY || '');
}
const program = require(path.join(lib, 'cli'));
program.parseAsync(process.argv).then(
  () => {
    const opts = program.opts();
    console.log(`s3server ready on ${opts.address}:${opts.port}`);
  },
  (e) => {
    console.error(e);
    process.exit(1);
  });
