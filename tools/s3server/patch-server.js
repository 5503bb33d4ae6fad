#!/usr/bin/env node
// Patches an installed @20minutes/s3rver 4.0.4 so that it behaves closer to the S3 protocol as
// the production storage speaks it; the tests and the demo run against the patched copy.
//  1. SigV2 header auth: the Date header value is signed when x-amz-date is absent
//  2. canonical resource = request path as sent (keeps a trailing '/', so "PUT /bucket/" verifies;
//     SigV4 with virtual-host addressing uses the wire path without the bucket); SigV2 signs
//     the path exactly as sent, not decoded and re-encoded (keys holding ( ) ! ' * sent
//     unencoded failed with SignatureDoesNotMatch)
//  3. PUT object verifies Content-MD5 (InvalidDigest / BadDigest, the object is not replaced)
//  4. ListObjects v1/v2: byte-order sorting, CommonPrefixes count toward max-keys, correct
//     NextMarker, KeyCount includes prefixes
//  5. GET/PUT ?logging stored per bucket; GET ?versioning answers an empty configuration
//     instead of a listing
//  6. CreateBucketConfiguration/LocationConstraint stored and returned by GET ?location;
//     a malformed body gives MalformedXML; re-creating gives 409 BucketAlreadyOwnedByYou
//  7. XML namespace http://s3.amazonaws.com/doc/2006-03-01/
//  8. SigV4 canonical query strings encode !'()* (RFC 3986), as the protocol requires
//  9. XML text values escaped once (keys with & < > ' were listed double-escaped)
// Each file is patched at most once (a marker line is prepended); every replacement must match
// exactly once, so a changed upstream file stops the install instead of half-patching it.
// Usage: node patch-server.js <path to node_modules/@20minutes/s3rver>
'use strict';
const fs = require('fs');
const path = require('path');

const root = process.argv[2];
if (!root) { console.error('usage: patch-server.js <pkgdir>'); process.exit(2); }
const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
if (pkg.version !== '4.0.4') { console.error(`expected @20minutes/s3rver 4.0.4, got ${pkg.version}`); process.exit(2); }
const lib = path.join(root, 'lib');

function patch(rel, pairs) {
  const file = path.join(lib, rel);
  let src = fs.readFileSync(file, 'utf8');
  if (src.includes('/* brenvik-test-patched */')) { console.log(`${rel}: already patched`); return; }
  for (const [from, to] of pairs) {
    const n = src.split(from).length - 1;
    if (n !== 1) { console.error(`${rel}: expected 1 match, found ${n}:\n${from}`); process.exit(1); }
    src = src.replace(from, () => to);
  }
  fs.writeFileSync(file, '/* brenvik-test-patched */\n' + src);
  console.log(`${rel}: patched`);
}

// ---- 1+2: authentication ----
patch('middleware/authentication.js', [
  // SigV4 canonical query: encode !'()* too (RFC 3986), as S3 does
  [`            : [param, value].map(encodeURIComponent).join('='),`,
   `            : [param, value].map(encodeURIComponentRFC3986).join('='),`],
  [`    canonicalizedResource = canonicalizedResource
      .split('/')
      .map(encodeURIComponentRFC3986)
      .join('/');
`, `    canonicalizedResource = canonicalizedResource
      .split('/')
      .map(encodeURIComponentRFC3986)
      .join('/');
    {
      const rawPath = (ctx.originalUrl || ctx.url).split('?')[0];
      const norm = rawPath
        .split('/')
        .map((s) => {
          try { return encodeURIComponentRFC3986(decodeURIComponent(s)); } catch (e) { return s; }
        })
        .join('/');
      const isV4 = mechanisms.queryV4 || /^AWS4-/i.test(ctx.get('Authorization'));
      canonicalizedResource = isV4
        ? norm
        : (ctx.state.vhost && ctx.params.bucket ? '/' + ctx.params.bucket : '') + rawPath;
    }
`],
  [`        canonicalRequest.timestamp = request.expires;`,
   `        canonicalRequest.timestamp = mechanisms.header
          ? ('x-amz-date' in ctx.headers ? '' : ctx.get('Date'))
          : request.expires;`],
  [`    if (request.signatureProvided === calculatedSignature) {
      ctx.state.account = account;
    }
`, `    if (request.signatureProvided === calculatedSignature) {
      ctx.state.account = account;
    }
    // SigV2 bucket-level requests: accept "/bucket" and "/bucket/" (clients differ in which one they sign for "PUT /bucket")
    if (!ctx.state.account && request.signature.version === 2 && ctx.params.bucket && !ctx.params.key) {
      const u = canonicalRequest.uri;
      const alt = v2.getStringToSign({ ...canonicalRequest, uri: u.endsWith('/') ? u.slice(0, -1) : u + '/' });
      const altSig = createHmac('sha1', request.signingKey).update(alt, 'utf8').digest('base64');
      if (altSig === request.signatureProvided) ctx.state.account = account;
    }
`],
]);

// ---- 3: Content-MD5 ----
patch('controllers/object.js', [
  [`exports.putObject = async function putObject(ctx) {
  aws4SignatureBodyParser(ctx);
`, `exports.putObject = async function putObject(ctx) {
  aws4SignatureBodyParser(ctx);
  if (ctx.get('Content-MD5')) {
    const want = ctx.get('Content-MD5');
    const wantBuf = Buffer.from(want, 'base64');
    if (wantBuf.length !== 16 || wantBuf.toString('base64') !== want) {
      throw new S3Error('InvalidDigest', 'The Content-MD5 you specified was invalid.', { 'Content-MD5': want });
    }
    // flowing-mode read: the aws-chunked decoder only emits data once the stream is flowing
    const buf = await new Promise((resolve, reject) => {
      const chunks = [];
      ctx.request.body.on('data', (c) => chunks.push(c));
      ctx.request.body.on('end', () => resolve(Buffer.concat(chunks)));
      ctx.request.body.on('error', reject);
    });
    const got = crypto.createHash('md5').update(buf).digest();
    if (!got.equals(wantBuf)) {
      throw new S3Error('BadDigest', 'The Content-MD5 you specified did not match what we received.', {
        ExpectedDigest: wantBuf.toString('hex'),
        CalculatedDigest: got.toString('hex'),
      });
    }
    ctx.request.body = require('stream').Readable.from([buf]);
  }
`],
]);

// ---- 4: listing ----
patch('stores/filesystem.js', [
  [`    const it = walk(bucketPath, (dirPath) => {
      // avoid directories occurring before the startAfter parameter
      if (dirPath < startAfterPath && startAfterPath.indexOf(dirPath) === -1) {
        return false;
      }
      if (dirPath.startsWith(prefixPath)) {
        if (
          delimiterEnc &&
          dirPath.slice(prefixPath.length).indexOf(delimiterEnc) !== -1
        ) {
          // avoid directories occurring beneath a common prefix
          return false;
        }
      } else if (!prefixPath.startsWith(dirPath)) {`,
   `    void startAfterPath; void delimiterEnc;
    const it = walk(bucketPath, (dirPath) => {
      if (dirPath.startsWith(prefixPath)) {
        return true;
      } else if (!prefixPath.startsWith(dirPath)) {`],
  [`    const commonPrefixes = new Set();
    const objectSuffix = format(S3RVER_SUFFIX, '', 'object');
    const keys = [];
    let isTruncated = false;
    for (const keyPath of it) {
      if (!keyPath.endsWith(objectSuffix)) {
        continue;
      }

      const key = FilesystemStore.decodeKeyPath(
        keyPath.slice(bucketPath.length + 1, -objectSuffix.length),
      );

      if (key <= startAfter || !key.startsWith(prefix)) {
        continue;
      }

      if (delimiter) {
        const idx = key.slice(prefix.length).indexOf(delimiter);
        if (idx !== -1) {
          // add to common prefixes before filtering this key out
          commonPrefixes.add(key.slice(0, prefix.length + idx + 1));
          continue;
        }
      }

      if (keys.length < maxKeys) {
        keys.push(key);
      } else {
        isTruncated = true;
        break;
      }
    }
`, `    const commonPrefixes = new Set();
    const objectSuffix = format(S3RVER_SUFFIX, '', 'object');
    const keys = [];
    let isTruncated = false;
    let nextMarker;
    const cmp = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));
    const allKeys = [];
    for (const keyPath of it) {
      if (!keyPath.endsWith(objectSuffix)) continue;
      allKeys.push(
        FilesystemStore.decodeKeyPath(keyPath.slice(bucketPath.length + 1, -objectSuffix.length)),
      );
    }
    allKeys.sort(cmp);
    let count = 0;
    for (const key of allKeys) {
      if (cmp(key, startAfter) <= 0 || !key.startsWith(prefix)) continue;
      let entry = key;
      let isPrefix = false;
      if (delimiter) {
        const idx = key.indexOf(delimiter, prefix.length);
        if (idx !== -1) {
          entry = key.slice(0, idx + delimiter.length);
          isPrefix = true;
          if (commonPrefixes.has(entry) || cmp(entry, startAfter) <= 0) continue;
        }
      }
      if (count >= maxKeys) {
        isTruncated = true;
        break;
      }
      count++;
      nextMarker = entry;
      if (isPrefix) commonPrefixes.add(entry);
      else keys.push(key);
    }
`],
  [`      commonPrefixes: [...commonPrefixes].sort(),
      isTruncated,`, `      commonPrefixes: [...commonPrefixes],
      isTruncated,
      nextMarker,`],
]);

// ---- 4/5/6/7: bucket controller ----
patch('controllers/bucket.js', [
  [`                    result.objects[result.objects.length - 1].key,
                    'us-east-1',`, `                    result.nextMarker,
                    'us-east-1',`],
  [`              KeyCount: result.objects.length,`, `              KeyCount: result.objects.length + result.commonPrefixes.length,`],
  [`                options.delimiter && result.isTruncated
                  ? result.objects[result.objects.length - 1].key
                  : undefined,`, `                options.delimiter && result.isTruncated
                  ? result.nextMarker
                  : undefined,`],
  [`exports.METHODS = [
  'acl',`, `exports.METHODS = [
  'logging',
  'versioning',
  'acl',`],
  [`exports.getBucketLocation = async function getBucketLocation(ctx) {
  // always return default bucket location
  ctx.body = {
    LocationConstraint: {
      '@': { xmlns: 'http://doc.s3.amazonaws.com/2006-03-01/' },
    },
  };
};`, `exports.getBucketLocation = async function getBucketLocation(ctx) {
  let loc = '';
  try {
    loc = require('fs').readFileSync(ctx.store.getResourcePath(ctx.params.bucket, undefined, 'location.txt'), 'utf8');
  } catch (e) { /* default region */ }
  ctx.type = 'application/xml';
  ctx.body = '<?xml version="1.0" encoding="UTF-8"?>\\n' +
    (loc
      ? '<LocationConstraint xmlns="http://s3.amazonaws.com/doc/2006-03-01/">' + String(loc).replace(/&/g, '&amp;').replace(/</g, '&lt;') + '</LocationConstraint>'
      : '<LocationConstraint xmlns="http://s3.amazonaws.com/doc/2006-03-01/"/>');
};

exports.getBucketLogging = async function getBucketLogging(ctx) {
  let xml;
  try {
    xml = require('fs').readFileSync(ctx.store.getResourcePath(ctx.params.bucket, undefined, 'logging.xml'), 'utf8');
  } catch (e) {
    xml = '<?xml version="1.0" encoding="UTF-8"?>\\n<BucketLoggingStatus xmlns="http://s3.amazonaws.com/doc/2006-03-01/" />';
  }
  ctx.type = 'application/xml';
  ctx.body = xml;
};

exports.putBucketLogging = async function putBucketLogging(ctx) {
  await utf8BodyParser(ctx);
  const body = ctx.request.body || '';
  if (!/<BucketLoggingStatus[\\s>/]/.test(body)) {
    throw new S3Error('MalformedXML', 'The XML you provided was not well-formed or did not validate against our published schema');
  }
  const m = /<TargetBucket>([^<]*)<\\/TargetBucket>/.exec(body);
  if (m && !(await ctx.store.getBucket(m[1]))) {
    throw new S3Error('InvalidTargetBucketForLogging', 'The target bucket for logging does not exist', { TargetBucket: m[1] });
  }
  require('fs').writeFileSync(ctx.store.getResourcePath(ctx.params.bucket, undefined, 'logging.xml'),
    /^<\\?xml/.test(body.trim()) ? body.trim() : '<?xml version="1.0" encoding="UTF-8"?>\\n' + body.trim());
  ctx.body = '';
};`],
  [`  const bucket = await ctx.store.getBucket(bucketName);
  if (bucket) {`, `  await utf8BodyParser(ctx);
  const cfgBody = (ctx.request.body || '').trim();
  let locationConstraint = '';
  if (cfgBody) {
    if (!/^(<\\?xml[^>]*\\?>\\s*)?<CreateBucketConfiguration[\\s>]/.test(cfgBody) || !/<\\/CreateBucketConfiguration>\\s*$/.test(cfgBody)) {
      throw new S3Error('MalformedXML', 'The XML you provided was not well-formed or did not validate against our published schema');
    }
    const lm = /<LocationConstraint>([^<]*)<\\/LocationConstraint>/.exec(cfgBody);
    if (lm) locationConstraint = lm[1];
  }
  const bucket = await ctx.store.getBucket(bucketName);
  if (bucket) {`],
  [`    throw new S3Error(
      'BucketAlreadyExists',
      'The requested bucket already exists',
    );
  }
  await ctx.store.putBucket(bucketName);`, `    throw new S3Error(
      'BucketAlreadyOwnedByYou',
      'Your previous request to create the named bucket succeeded and you already own it.',
      { BucketName: bucketName },
    );
  }
  await ctx.store.putBucket(bucketName);
  if (locationConstraint) {
    require('fs').writeFileSync(ctx.store.getResourcePath(bucketName, undefined, 'location.txt'), locationConstraint);
  }`],
]);

patch('routes.js', [
  [`      case 'website':
        return bucketCtrl.getBucketWebsite(ctx);
      case 'acl':
      case 'analytics':
      case 'encryption':
      case 'inventory':
      case 'lifecycle':
      case 'logging':`, `      case 'website':
        return bucketCtrl.getBucketWebsite(ctx);
      case 'logging':
        return bucketCtrl.getBucketLogging(ctx);
      case 'versioning':
        ctx.type = 'application/xml';
        ctx.body = '<?xml version="1.0" encoding="UTF-8"?>\\n<VersioningConfiguration xmlns="http://s3.amazonaws.com/doc/2006-03-01/"/>';
        return;
      case 'acl':
      case 'analytics':
      case 'encryption':
      case 'inventory':
      case 'lifecycle':`],
  [`      case 'website':
        return bucketCtrl.putBucketWebsite(ctx);
      case 'accelerate':
      case 'acl':
      case 'analytics':
      case 'encryption':
      case 'inventory':
      case 'lifecycle':
      case 'logging':`, `      case 'website':
        return bucketCtrl.putBucketWebsite(ctx);
      case 'logging':
        return bucketCtrl.putBucketLogging(ctx);
      case 'accelerate':
      case 'acl':
      case 'analytics':
      case 'encryption':
      case 'inventory':
      case 'lifecycle':`],
]);

// ---- 7: namespace everywhere ----
for (const rel of ['controllers/bucket.js', 'controllers/object.js', 'controllers/service.js']) {
  const file = path.join(lib, rel);
  const src = fs.readFileSync(file, 'utf8');
  fs.writeFileSync(file, src.split('http://doc.s3.amazonaws.com/2006-03-01/').join('http://s3.amazonaws.com/doc/2006-03-01/'));
}
// ---- 9: XML text escaped once (the builder and the value processor both escaped) ----
patch('s3rver.js', [
  [`        ignoreAttributes: false,
        attributesGroupName: '@',`,
   `        ignoreAttributes: false,
        processEntities: false,
        attributesGroupName: '@',`],
]);

console.log('done');
