// Writes screenshots of the page in its main states at 75 %, 100 % and 200 % to a folder, for
// looking at by eye:  node tests/page/screenshots.js [folder]
"use strict";
const path = require("node:path");
const fs = require("node:fs");
const h = require("./harness");

const out = path.resolve(process.argv[2] || "page-screenshots");
fs.mkdirSync(out, { recursive: true });

const names = ["Glass Cathedral", "", "An extremely long remnant name that keeps going well past the width of its field",
    "broken choir", "Ashen", "Dust of the first fracture", "Merged ruin", "Low hum", "Veil study 4"];
function rows() {
    return names.map((name, i) => h.remnant(i, {
        name, fav: i % 3 === 0, collection: ["PADS", "DEFAULT", "VOCALS", "ATMOS", "DRUMS", "TEXTURE", "RUINED", "BASS", "DEFAULT"][i],
        erosion: [5, 30, 75, 100, 12, 0, 55, 20, 91][i], scatter: [40, 12, 60, 3, 88, 0, 45, 0, 20][i], rupture: [60, 70, 10, 45, 99, 0, 30, 8, 100][i],
        mirror: [95, 20, 33, 50, 0, 0, 66, 2, 40][i], origin: i === 4 ? "MORPHED" : i === 6 ? "MERGED" : "", morphSourceKey: i === 4 ? "13/12/26|08:00:00#0" : "",
        mergedSourceCount: i === 6 ? 2 : 0, fate: i === 4 ? "SCARRED" : i === 7 ? "EXTINCT" : "", invalid: i === 5, engineOrder: i === 3 ? [3, 2, 1, 0] : [0, 1, 2, 3]
    }));
}

const steps = (count, position, canBack, canForward) => ({ history: { count, position, canBack, canForward } });

(async () => {
    for (const [scale, vw, vh] of [[75, 750, 315], [100, 1000, 420], [200, 2000, 840]]) {
        const shot = async (p, name) => p.page.screenshot({ path: path.join(out, `${name}-${scale}.png`) });
        let p = await h.openPage({ viewport: { width: vw, height: vh } });
        await p.feed(h.stateDoc({ remnants: rows() }));
        await p.page.waitForTimeout(400);
        await shot(p, "idle");
        await p.feed(h.stateDoc({ remnants: rows(), archiveNotSaved: true,
                                  archiveNotSavedReason: "the archive file could not be written (since 13 Dec 2026 18:20:04)" }));
        await p.page.waitForTimeout(200);
        await shot(p, "archive-not-saved");
        await p.feed(h.stateDoc({ state: "fracturing", fragment: h.fragment([45, 72, 12, 95]), remnants: rows(), ...steps(6, 5, false, false) }));
        await p.page.waitForTimeout(500);
        await shot(p, "fracturing");
        await p.feed(h.stateDoc({ state: "deciding", fragment: h.fragment([45, 72, 12, 95]), remnants: rows(), ...steps(7, 6, false, false) }));
        await p.page.waitForTimeout(500);
        await shot(p, "deciding");
        await p.feed(h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([45, 72, 12, 95]), remnants: rows(), globalMix: 64, globalMixCeiling: 80,
                                  muted: { erosion: false, scatter: true, rupture: false, mirror: false }, engineOrder: [1, 0, 2, 3], ...steps(7, 2, true, true) }));
        await p.page.waitForTimeout(1300);
        await shot(p, "liminal");
        await p.feed(h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([45, 72, 100, 95]), remnants: rows(), engineOrder: [1, 0, 2, 3],
                                  muted: { erosion: false, scatter: true, rupture: false, mirror: false },
                                  locked: { erosion: true, scatter: false, rupture: true, mirror: false }, fracturePending: true, fractureTiming: 5,
                                  ...steps(32, -1, true, false) }));
        await p.page.waitForTimeout(400);
        await shot(p, "liminal-locks-armed");
        await p.feed(h.stateDoc({ state: "liminal", canOffer: false, fromArchive: true, remnantName: "Glass Cathedral", currentRemnantIndex: 4, morphMode: true,
                                  fragment: h.fragment([100, 100, 40, 100]), remnants: rows(), soloIndex: 2, ...steps(12, 11, true, false) }));
        await p.page.waitForTimeout(900);
        await shot(p, "collapse-morph");
        await p.feed(h.stateDoc({ state: "liminal", fragment: h.fragment([45, 72, 12, 95]), remnants: rows(), result: { id: 1, preserved: true } }));
        await p.page.waitForTimeout(700);
        await shot(p, "verdict-preserved");
        await p.feed(h.stateDoc({ state: "idle", remnants: rows(), result: { id: 2, preserved: false } }));
        await p.page.waitForTimeout(700);
        await shot(p, "verdict-lost");
        await p.page.waitForTimeout(2000);
        await p.feed(h.stateDoc({ state: "liminal", fragment: h.fragment([45, 72, 12, 95]), remnants: rows(), currentRemnantIndex: 0,
                                  undo: { count: 2, name: "Glass Cathedral" }, ...steps(7, -1, true, false) }));
        await p.page.click(".archive-btn");
        await p.page.waitForTimeout(600);
        await shot(p, "archive");
        await p.feed(h.stateDoc({ state: "liminal", fragment: h.fragment([45, 72, 12, 95]), remnants: rows(), currentRemnantIndex: 0,
                                  undo: { count: 2, name: "Glass Cathedral" }, notice: { id: 5, text: "3 imported, 1 already present, 0 damaged" } }));
        await p.page.waitForTimeout(400);
        await shot(p, "archive-notice");
        await p.page.click('.remnant-item[data-index="1"] .r-num', { button: "right" });
        await p.page.click('.remnant-item[data-index="3"] .r-num', { button: "right" });
        await p.page.waitForTimeout(300);
        await p.page.click("#tagToggle");
        await p.page.waitForTimeout(300);
        await shot(p, "archive-merge-tags");
        await p.page.click("#tagToggle");
        await p.page.waitForTimeout(300);
        await p.page.click(".modal-close");
        await p.page.waitForTimeout(300);
        // a file held over the window, and a refused drop's notice
        await p.page.evaluate(() => {
            const dt = new DataTransfer();
            dt.items.add(new File(["x"], "ruins.talvorremnants"));
            document.body.dispatchEvent(new DragEvent("dragenter", { dataTransfer: dt, bubbles: true, cancelable: true }));
        });
        await p.page.waitForTimeout(300);
        await shot(p, "drop");
        await p.page.evaluate(() => {
            const dt = new DataTransfer();
            dt.items.add(new File(["x"], "notes.txt"));
            document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
        });
        await p.page.waitForTimeout(300);
        await shot(p, "drop-refused");
        await p.page.click("#versionMenuBtn");
        await p.page.waitForTimeout(300);
        await shot(p, "menu");
        await p.feed(h.stateDoc({ state: "liminal", hostBypassed: true, fragment: h.fragment([45, 72, 12, 95]), remnants: rows() }));
        await p.page.mouse.click(5, 5);
        await p.page.waitForTimeout(400);
        await shot(p, "bypassed");
        await p.page.evaluate(() => {
            document.getElementById("updateOverlay").classList.add("open");
            document.getElementById("updateState").textContent = "Update Found";
            document.getElementById("updateState").className = "update-state available";
            document.getElementById("updateDetail").textContent = "Installed: v1.0.4. Available: v1.1.0. Sharper teeth for the Keeper, and a calmer Mirror.";
            document.getElementById("updateDownload").classList.add("visible");
        });
        await p.page.waitForTimeout(300);
        await shot(p, "update");
        await p.page.close();
        // the collapse countdown part-way down, under the real cadence of documents
        p = await h.openPage({ viewport: { width: vw, height: vh }, clock: true });
        await p.page.clock.pauseAt(Date.now() + 2000);
        await p.stream(h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([100, 100, 100, 40]), remnants: rows(), ...steps(3, 2, true, false) }));
        await p.page.clock.runFor(9000);
        await shot(p, "collapse-countdown");
        await p.page.clock.runFor(5000);
        await shot(p, "collapse-countdown-urgent");
        await p.stopStream();
        await p.page.close();
    }
    await h.closeBrowser();
    console.log("screenshots in " + out);
})().catch((e) => { console.error(e); process.exit(1); });
