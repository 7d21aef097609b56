"use strict";
// The update check against a local HTTP server on 127.0.0.1. The page is loaded from a copy whose
// vendor address points at that server; everything else is the real page.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const http = require("node:http");
const h = require("./harness");

let server, base, pageUrl, tmpDir;
let reply = () => ({ status: 200, body: "{}" });
const hanging = [];

before(async () => {
    server = http.createServer((req, res) => {
        if (req.url.split("?")[0] !== "/talvor/latest.json") { res.writeHead(404); res.end(); return; }
        const r = reply();
        if (r.hang) { hanging.push(res); return; }
        res.writeHead(r.status, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*", "Cache-Control": "no-store" });
        res.end(r.body);
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    base = `http://127.0.0.1:${server.address().port}/talvor/`;
    const html = fs.readFileSync(h.PAGE_PATH, "utf8");
    const constant = /const TALVOR_SITE_URL = "[^"]+";/;
    assert.match(html, constant, "the page keeps its vendor address in one constant");
    tmpDir = fs.mkdtempSync(path.join(os.tmpdir(), "talvor-page-update-"));
    const copy = path.join(tmpDir, "TalvorWebUI.html");
    fs.writeFileSync(copy, html.replace(constant, `const TALVOR_SITE_URL = ${JSON.stringify(base)};`));
    pageUrl = "file://" + copy;
});

after(async () => {
    hanging.forEach((res) => res.destroy());
    await h.closeBrowser();
    await new Promise((resolve) => server.close(resolve));
    fs.rmSync(tmpDir, { recursive: true, force: true });
});

async function check(p) {
    await p.page.click("#versionMenuBtn");
    await p.page.click("#checkUpdatesBtn");
}
async function dialog(p) {
    return p.page.evaluate(() => ({
        open: document.getElementById("updateOverlay").classList.contains("open"),
        title: document.getElementById("updateState").textContent, cls: document.getElementById("updateState").className,
        detail: document.getElementById("updateDetail").textContent,
        button: document.getElementById("updateDownload").classList.contains("visible") ? document.getElementById("updateDownload").textContent : null
    }));
}
const settled = (p) => p.page.waitForFunction(() => document.getElementById("updateState").textContent !== "Checking", null, { timeout: 20000 });

test("a newer version offers its download; only http and https addresses are opened", async () => {
    const cases = [
        [{ version: "1.1.0", notes: "Sharper <b>teeth</b>.", downloadUrl: "https://example.com/t.zip", url: "https://example.com/" }, "https://example.com/t.zip"],
        [{ latest: "v1.0.5", message: "", url: "HTTP://example.com/x" }, "HTTP://example.com/x"],
        [{ version: "2", downloadUrl: "javascript:alert(1)" }, null]
    ];
    for (const [file, url] of cases) {
        reply = () => ({ status: 200, body: JSON.stringify(file) });
        const p = await h.openPage({ url: pageUrl });
        await p.settle();
        await check(p);
        await settled(p);
        const d = await dialog(p);
        const latest = (file.version || file.latest).replace(/^v/, "");
        const notes = file.notes ? " " + file.notes : "";
        assert.deepEqual(d, { open: true, title: "Update Found", cls: "update-state available", detail: `Installed: v1.0.4. Available: v${latest}.${notes}`, button: "Download" });
        assert.equal(await p.page.evaluate(() => document.querySelectorAll("#updateDetail *").length), 0, "notes are text");
        await p.page.click("#updateDownload");
        const opened = (await p.named("openExternalUrl")).map((a) => a.url);
        // a download address that is not http(s) falls back to the web site
        assert.deepEqual(opened, [url || base]);
        await p.close();
    }
});

test("the same version, however written, is up to date", async () => {
    for (const version of ["1.0.4", "v1.0.4", "1.0.4.0", " 1.0.4 ", "1.0.3"]) {
        reply = () => ({ status: 200, body: JSON.stringify({ version }) });
        const p = await h.openPage({ url: pageUrl });
        await check(p);
        await settled(p);
        assert.deepEqual(await dialog(p), { open: true, title: "Up To Date", cls: "update-state", detail: "Talvor v1.0.4 is the latest available version.", button: null }, version);
        await p.page.click("#updateOk");
        assert.equal((await dialog(p)).open, false);
        await p.close();
    }
});

const unavailable = { open: true, title: "Unavailable", cls: "update-state error", detail: "Talvor could not check for updates. Check the website or try again later.", button: "Website" };

test("errors end in Unavailable with a link to the web site", async () => {
    for (const r of [{ status: 500, body: "{}" }, { status: 200, body: "not json" }, { status: 200, body: JSON.stringify({ version: "" }) }, { status: 200, body: "[]" }]) {
        reply = () => r;
        const p = await h.openPage({ url: pageUrl });
        await p.settle();
        await check(p);
        await settled(p);
        assert.deepEqual(await dialog(p), unavailable, r.body);
        await p.page.click("#updateDownload");
        assert.deepEqual((await p.named("openExternalUrl")).map((a) => a.url), [base]);
        await p.close();
    }
});

test("a request that hangs ends quietly after the timeout", async () => {
    reply = () => ({ hang: true });
    const p = await h.openPage({ url: pageUrl });
    await check(p);
    await p.page.waitForTimeout(1000);
    assert.equal((await dialog(p)).title, "Checking");
    const t0 = Date.now();
    await settled(p);
    const waited = Date.now() - t0 + 1000;
    assert.deepEqual(await dialog(p), unavailable);
    assert.ok(waited >= 7000 && waited < 16000, `ended after ${waited} ms`);
    assert.deepEqual(p.errors, []);
    await p.close();
});

test("the update dialog takes focus, and Escape closes it with focus back on the menu's button", async () => {
    reply = () => ({ status: 200, body: JSON.stringify({ version: "0.0.1" }) });
    const p = await h.openPage({ url: pageUrl });
    await p.settle();
    await p.page.click("#versionMenuBtn");
    await p.page.focus("#checkUpdatesBtn");
    await p.page.keyboard.press("Enter");
    await settled(p);
    assert.ok(await p.page.evaluate(() => document.getElementById("updateOverlay").contains(document.activeElement)));
    await p.page.keyboard.press("Escape");
    assert.equal((await dialog(p)).open, false);
    assert.equal(await p.page.evaluate(() => document.activeElement.id), "versionMenuBtn");
    await p.close();
});
