// Reads a JSON array of {input, base?, pathname?} from the file named in argv[2]
// and prints, for each, the URL's components as Node's URL class sees them.
'use strict';
const fs = require('fs');
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = cases.map((c) => {
  try {
    const u = c.base === undefined ? new URL(c.input) : new URL(c.input, c.base);
    if (c.pathname !== undefined) u.pathname = c.pathname;
    const r = { ok: true };
    for (const k of ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname',
      'port', 'pathname', 'search', 'hash']) {
      r[k] = u[k];
    }
    return r;
  } catch (e) {
    return { ok: false };
  }
});
process.stdout.write(JSON.stringify(out));
