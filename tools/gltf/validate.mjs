// Validates glTF files with the Khronos validator, many in one node process.
// usage: node validate.mjs FILE... (or the file names on standard input, one
// per line, when none are given)
// Prints one line per file: path<TAB>errors<TAB>warnings<TAB>codes, where
// codes lists "SEVERITY:CODE=count" for every error and warning kind.
// Exit 0 when no file has an error, 1 otherwise.
import fs from 'node:fs';
import path from 'node:path';
import validator from 'gltf-validator';

let files = process.argv.slice(2);
if (files.length === 0)
    files = fs.readFileSync(0, 'utf8').split('\n').filter((line) => line.length > 0);

const severities = ['error', 'warning'];
let failed = 0;
for (const file of files) {
    let line;
    try {
        const bytes = new Uint8Array(fs.readFileSync(file));
        const folder = path.dirname(file);
        const report = await validator.validateBytes(bytes, {
            uri: file,
            maxIssues: 0,
            // Side files of a .gltf, and only from its own folder.
            externalResourceFunction: (uri) => new Promise((resolve, reject) => {
                const local = path.resolve(folder, decodeURIComponent(uri));
                if (path.dirname(local) !== path.resolve(folder))
                    reject(new Error('outside the folder'));
                else
                    fs.readFile(local, (error, data) => error ? reject(error) : resolve(new Uint8Array(data)));
            }),
        });
        const counts = new Map();
        for (const message of report.issues.messages) {
            if (message.severity > 1)
                continue;
            const key = `${severities[message.severity]}:${message.code}`;
            counts.set(key, (counts.get(key) || 0) + 1);
        }
        const codes = [...counts].map(([key, n]) => `${key}=${n}`).sort().join(' ');
        line = `${file}\t${report.issues.numErrors}\t${report.issues.numWarnings}\t${codes}`;
        if (report.issues.numErrors > 0)
            failed = 1;
    } catch (error) {
        line = `${file}\t1\t0\terror:UNREADABLE=1 ${String(error).replace(/\s+/g, ' ')}`;
        failed = 1;
    }
    process.stdout.write(line + '\n');
}
process.exit(failed);
