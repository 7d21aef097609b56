// The archive's files: EXPORT (merge picks, filtered rows, all) and a row's export, IMPORT,
// remnant files dropped on the window (sent in base64 chunks), and the notices that report them.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const h = require("./harness");

after(h.closeBrowser);

const CHUNK = 196608;
const act = (action, fields = {}) => Object.assign({ event: "talvorAction", action }, fields);

function archive(fields = {}) {
    const remnants = [
        h.remnant(0, { name: "Glass Cathedral", collection: "PADS", fav: true }),
        h.remnant(1, { name: "broken choir", collection: "VOCALS" }),
        h.remnant(2, { name: "Dust", collection: "DRUMS", invalid: true }),
        h.remnant(3, { name: "Hidden one", collection: "PADS", hiddenByMerge: true }),
        h.remnant(4, { name: "Merged ruin", origin: "MERGED", mergedSourceCount: 2 }),
        h.remnant(5, { name: "Ashen Glass", collection: "PADS" })
    ];
    return h.stateDoc(Object.assign({ remnants }, fields));
}
const keys = (doc, ...indices) => indices.map((i) => doc.remnants[i].stableKey);

async function openArchive(p) {
    await p.page.click(".archive-btn");
    await p.page.waitForTimeout(280);
    await p.clearActions();
}
async function press(p, selector, options) {
    await p.page.click(selector, options);
    await p.page.waitForTimeout(280);   // presses right after a press are swallowed
}
const exportLabel = (p) => p.page.evaluate(() => {
    const b = document.getElementById("exportRemnants");
    return b.innerText + (b.disabled ? " (off)" : "");
});

test("EXPORT writes the merge picks, else what the list shows; a row exports itself", async () => {
    const p = await h.openPage();
    const doc = archive();
    await p.feed(doc);
    await openArchive(p);
    // everything listed: the row hidden by its merge is not, the rejected one is
    const cases = [
        { what: "all", label: "EXPORT 5", keys: keys(doc, 0, 1, 2, 4, 5) },
        { what: "a vessel", run: async () => { await press(p, "#vesselToggle"); await press(p, '#vesselFilters .pill[data-value="PADS"]'); },
          label: "EXPORT 2", keys: keys(doc, 0, 5) },
        { what: "a vessel and a search", run: () => p.page.fill("#archiveSearchInput", "ashen"), label: "EXPORT 1", keys: keys(doc, 5) },
        { what: "nothing matches", run: () => p.page.fill("#archiveSearchInput", "zz"), label: "EXPORT (off)", keys: null },
        { what: "the favourites tab", run: async () => { await p.page.fill("#archiveSearchInput", ""); await press(p, "#vesselToggle", { button: "right" }); await press(p, "#tabFav"); },
          label: "EXPORT 1", keys: keys(doc, 0) },
        { what: "back to all", run: () => press(p, "#tabAll"), label: "EXPORT 5", keys: keys(doc, 0, 1, 2, 4, 5) },
        // merge picks, in the archive's order whatever the order they were picked in
        { what: "merge picks", run: async () => { await press(p, '.remnant-item[data-index="5"] .r-num', { button: "right" }); await press(p, '.remnant-item[data-index="1"] .r-num', { button: "right" }); },
          label: "EXPORT 2", keys: keys(doc, 1, 5) },
        { what: "merge cancelled", run: () => press(p, "#mergeCancel"), label: "EXPORT 5", keys: keys(doc, 0, 1, 2, 4, 5) }
    ];
    for (const c of cases) {
        if (c.run) await c.run();
        await p.clearActions();
        assert.equal(await exportLabel(p), c.label, c.what);
        await press(p, "#exportRemnants", { force: true });
        assert.deepEqual(await p.actions(), c.keys ? [act("exportRemnants", { keys: c.keys })] : [], c.what);
    }
    // the count follows the documents while the dialog is open
    await p.feed(archive({ remnants: doc.remnants.slice(0, 2) }));
    assert.equal(await exportLabel(p), "EXPORT 2");
    await p.page.waitForTimeout(600);
    await p.feed(doc);
    await p.clearActions();
    // one row, without loading it or closing the dialog
    await press(p, '.remnant-item[data-index="4"] .exp-btn');
    assert.deepEqual(await p.actions(), [act("exportRemnants", { keys: keys(doc, 4) })]);
    assert.ok(await p.hasClass("#overlay", "open"));
    await p.clearActions();
    await press(p, "#importRemnants");
    assert.deepEqual(await p.actions(), [act("importRemnants")]);
    await p.close();
});

test("UNDO, IMPORT and EXPORT fit the archive's header, and a row its export beside delete, at 75 %, 100 % and 200 %", async () => {
    for (const viewport of [{ width: 750, height: 315 }, { width: 1000, height: 420 }, { width: 2000, height: 840 }]) {
        const p = await h.openPage({ viewport });
        // the widest header: a long count on EXPORT and on the dialog, a search typed in
        const many = Array.from({ length: 1200 }, (_, i) => h.remnant(i, i === 0 ? { name: "An extremely long remnant name", origin: "MORPHED", fate: "SCARRED" } : {}));
        await p.feed(h.stateDoc({ remnants: many, undo: { count: 20, name: "Glass Cathedral" } }));
        await p.page.click(".archive-btn");
        await p.page.waitForTimeout(400);
        const problems = await p.page.evaluate(() => {
            const out = [];
            const r = (n) => n.getBoundingClientRect();
            const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
            const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
            const header = document.querySelector(".modal-header");
            const parts = Array.from(header.querySelectorAll(".dialog-title, #archiveSearchWrap, #modalCount, #undoDelete, #importRemnants, #exportRemnants, .modal-close"));
            if (parts.length !== 7) out.push(`${parts.length} header parts`);
            for (const n of parts) {
                if (!inside(r(n), r(header))) out.push(`${n.id || n.className} leaves the header`);
                if (n.scrollWidth > n.clientWidth + 1) out.push(`${n.id || n.className} is cut`);
            }
            for (let i = 0; i < parts.length; i++) for (let j = i + 1; j < parts.length; j++) if (overlap(r(parts[i]), r(parts[j]))) out.push(`${parts[i].id} overlaps ${parts[j].id}`);
            if (document.getElementById("exportRemnants").innerText !== "EXPORT 1200") out.push("EXPORT's count");
            const row = document.querySelector('.remnant-item[data-index="0"]');
            const cells = Array.from(row.children);
            for (const n of cells) if (!inside(r(n), r(row))) out.push(`${n.className} leaves the row`);
            for (let i = 0; i < cells.length; i++) for (let j = i + 1; j < cells.length; j++) if (overlap(r(cells[i]), r(cells[j]))) out.push(`${cells[i].className} overlaps ${cells[j].className}`);
            for (const s of [".r-status", ".r-when"]) if (row.querySelector(s).scrollWidth > row.querySelector(s).clientWidth) out.push(`${s} is cut`);
            if (row.querySelector(".r-name").clientWidth < 100) out.push("the name is narrower than 100 px");
            return out;
        });
        assert.deepEqual(problems, [], `${viewport.width}x${viewport.height}`);
        await p.close();
    }
});

// Drops a file made in the page from the given bytes (base64) on the window; returns the drop's
// defaultPrevented. The File lives in a real DataTransfer, as a drop from the desktop brings it.
function dropFile(p, { name, base64 = "", size = null, type = "" }) {
    return p.page.evaluate(({ name, base64, size, type }) => {
        const bin = atob(base64);
        const bytes = size === null ? Uint8Array.from(bin, (c) => c.charCodeAt(0)) : new Uint8Array(size);
        const dt = new DataTransfer();
        dt.items.add(new File([bytes], name, { type }));
        const target = document.getElementById("keeperStatus");
        target.dispatchEvent(new DragEvent("dragenter", { dataTransfer: dt, bubbles: true, cancelable: true }));
        const drop = new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true });
        target.dispatchEvent(drop);
        return drop.defaultPrevented;
    }, { name, base64, size, type });
}
async function chunksOf(p, count) {
    await p.page.waitForFunction((n) => window.__actions.filter((a) => a.payload.action === "importFileChunk").length >= n, count, { timeout: 10000 });
    await p.page.waitForTimeout(50);
    return p.named("importFileChunk");
}
const noticeText = (p) => p.page.evaluate(() => {
    const n = document.getElementById("talvorNotice");
    return n.classList.contains("visible") ? n.textContent : "";
});

test("a dropped remnant file goes in order in chunks whose base64 joins to the file's exact bytes", async () => {
    const p = await h.openPage();
    await p.feed(archive());
    await p.settle();
    const bytes = crypto.randomBytes(3 * CHUNK + 1000);
    assert.equal(await dropFile(p, { name: "Ruins.talvorremnants", base64: bytes.toString("base64") }), true);
    const chunks = await chunksOf(p, 4);
    assert.equal(chunks.length, 4);
    assert.deepEqual(chunks.map((c) => [c.index, c.count, c.size, c.name]), [0, 1, 2, 3].map((i) => [i, 4, bytes.length, "Ruins.talvorremnants"]));
    assert.equal(new Set(chunks.map((c) => c.transfer)).size, 1);
    assert.ok(Number.isInteger(chunks[0].transfer));
    assert.deepEqual(chunks.map((c) => c.data.length), [262144, 262144, 262144, 1336]);
    assert.ok(Buffer.concat(chunks.map((c) => Buffer.from(c.data, "base64"))).equals(bytes), "the chunks join to the file");
    assert.ok(chunks.every((c) => /^[A-Za-z0-9+/]*={0,2}$/.test(c.data)));

    // an empty file is one empty chunk; another file is another transfer; a name that is not
    // ASCII goes with its code units, as the bridge drops other text
    await p.clearActions();
    assert.equal(await dropFile(p, { name: "L\u00e9gende.TALVOR", base64: "" }), true);
    const [empty] = await chunksOf(p, 1);
    assert.deepEqual(Object.assign({}, empty, { transfer: 0 }),
        act("importFileChunk", { transfer: 0, index: 0, count: 1, size: 0, name: "L?gende.TALVOR", data: "", nameCodes: Array.from("L\u00e9gende.TALVOR", (c) => c.charCodeAt(0)) }));
    assert.notEqual(empty.transfer, chunks[0].transfer);
    assert.equal(await noticeText(p), "");
    await p.close();
});

test("files that are not remnant files or are over 16 MiB send nothing and say why", async () => {
    const p = await h.openPage();
    await p.feed(archive());
    await p.settle();
    const cases = [
        { name: "notes.txt", base64: "aGVsbG8=", notice: "only Talvor remnant files can be dropped" },
        { name: "ruins.talvorremnants.zip", base64: "aGVsbG8=", notice: "only Talvor remnant files can be dropped" },
        { name: "talvor", base64: "aGVsbG8=", notice: "only Talvor remnant files can be dropped" },
        { name: "huge.talvor", size: 16777217, notice: "file too large" }
    ];
    for (const c of cases) {
        await p.page.evaluate(() => document.getElementById("talvorNotice").classList.remove("visible"));
        assert.equal(await dropFile(p, c), true, `${c.name}: the page is not replaced`);
        await p.page.waitForTimeout(100);
        assert.deepEqual(await p.actions(), [], c.name);
        assert.equal(await noticeText(p), c.notice, c.name);
    }
    // 16 MiB itself is taken: 86 chunks, the last one short
    await dropFile(p, { name: "full.talvor", size: 16777216 });
    await p.page.waitForFunction(() => window.__actions.length >= 86, null, { timeout: 20000 });
    const sent = await p.page.evaluate(() => window.__actions.map((a) => [a.payload.index, a.payload.count, a.payload.size, a.payload.data.length]));
    assert.equal(sent.length, 86);
    assert.deepEqual(sent[85], [85, 86, 16777216, 4 * Math.ceil((16777216 - 85 * CHUNK) / 3)]);
    assert.ok(sent.every((s, i) => s[0] === i));
    await p.close();
});

test("every drop is taken from the web view, and only files light the window up", async () => {
    const p = await h.openPage();
    await p.feed(archive());
    await p.settle();
    const r = await p.page.evaluate(() => {
        const body = document.body, target = document.getElementById("fragmentProps");
        const fire = (type, dt, at = target) => { const e = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }); at.dispatchEvent(e); return e; };
        const out = {};
        const link = new DataTransfer();
        link.setData("text/uri-list", "https://example.com/");
        fire("dragenter", link);
        const overLink = fire("dragover", link);
        out.link = { lit: body.classList.contains("file-drag"), prevented: overLink.defaultPrevented, drop: fire("drop", link).defaultPrevented };
        const files = new DataTransfer();
        files.items.add(new File(["x"], "a.talvor"));
        fire("dragenter", files);
        fire("dragenter", files, document.getElementById("waveformArea"));   // onto a child: still over the window
        fire("dragleave", files);
        const overFiles = fire("dragover", files);
        out.files = { lit: body.classList.contains("file-drag"), prevented: overFiles.defaultPrevented, layer: getComputedStyle(document.getElementById("dropLayer")).zIndex };
        fire("dragleave", files, document.getElementById("waveformArea"));   // out of the window
        out.left = body.classList.contains("file-drag");
        fire("dragenter", files);
        fire("drop", new DataTransfer());
        out.afterDrop = body.classList.contains("file-drag");
        return out;
    });
    assert.deepEqual(r.link, { lit: false, prevented: true, drop: true });
    // above the archive dialog (z-index 100)
    assert.deepEqual(r.files, { lit: true, prevented: true, layer: "8000" });
    assert.equal(r.left, false);
    assert.equal(r.afterDrop, false);
    // the text and the link dropped sent nothing
    assert.deepEqual(await p.actions(), []);
    await p.close();
});

test("a notice shows once for a new id, over the archive too, for about four seconds", async () => {
    const p = await h.openPage({ clock: true });
    const doc = (id, text) => archive({ notice: { id, text } });
    // what the first document carries was there before the page: not shown
    await p.feed(doc(7, "12 remnants exported"));
    assert.equal(await noticeText(p), "");
    await p.feed(doc(8, "3 imported, 1 already present, 0 damaged"));
    assert.equal(await noticeText(p), "3 imported, 1 already present, 0 damaged");
    await p.page.clock.runFor(3500);
    await p.feed(doc(8, "3 imported, 1 already present, 0 damaged"));
    assert.equal(await noticeText(p), "3 imported, 1 already present, 0 damaged");
    await p.page.clock.runFor(700);
    assert.equal(await noticeText(p), "", "gone after about four seconds");
    // the same id again is not shown again, nor is "none"
    for (const d of [doc(8, "3 imported, 1 already present, 0 damaged"), doc(0, ""), h.stateDoc()]) {
        await p.feed(d);
        assert.equal(await noticeText(p), "");
    }
    // with the archive open it is in front of the dialog, inside the window
    await p.page.click(".archive-btn");
    await p.page.clock.runFor(300);
    await p.feed(doc(9, "not a Talvor remnant file"));
    const seen = await p.page.evaluate(() => {
        const n = document.getElementById("talvorNotice");
        n.getAnimations().forEach((a) => a.finish());
        const b = n.getBoundingClientRect();
        n.style.pointerEvents = "auto";   // the notice lets presses through: make it hit-testable to see what is on top
        const top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        n.style.pointerEvents = "";
        return { onTop: top === n, inside: b.top >= 0 && b.bottom <= innerHeight && b.left >= 0 && b.right <= innerWidth, opacity: getComputedStyle(n).opacity };
    });
    assert.deepEqual(seen, { onTop: true, inside: true, opacity: "1" });
    assert.equal(await noticeText(p), "not a Talvor remnant file");
    // a newer notice takes the place of the one showing, with its own four seconds
    await p.page.clock.runFor(3000);
    await p.feed(doc(10, "damaged: 3 of 20 remnants could not be read"));
    await p.page.clock.runFor(3000);
    assert.equal(await noticeText(p), "damaged: 3 of 20 remnants could not be read");
    await p.close();
});

test("without the plug-in a dropped remnant file says it needs the plug-in", async () => {
    const p = await h.openPage({ bridge: false });
    assert.equal(await dropFile(p, { name: "a.talvor", base64: "aGVsbG8=" }), true);
    await p.page.waitForTimeout(100);
    assert.match(await noticeText(p), /only in the plug-in/);
    await p.close();
});
