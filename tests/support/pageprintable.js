// Loads the page's script (its path: the first argument) as a browser would,
// in a context whose document has no device table (so the page's own part
// does nothing), and prints what its `printable` makes of each text of the
// JSON array on standard input, as a JSON array.
"use strict";
const fs = require("fs");
const vm = require("vm");

const script = process.argv[2];
const context = vm.createContext({document: {getElementById: () => null}});
vm.runInContext(fs.readFileSync(script, "utf8"), context, {filename: script});
const printable = vm.runInContext("printable", context);
const texts = JSON.parse(fs.readFileSync(0, "utf8"));
process.stdout.write(JSON.stringify(texts.map((t) => printable(t))));
