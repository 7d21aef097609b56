// ---------------------------------------------------------------- demonstration mode
// Opened without the plug-in (in a browser, while designing), FRACTURE and offer run a small
// imitation of the cycle on the page itself: random engine values (a locked engine keeps its value),
// and the keeper's verdict at even odds after 2.6 s, a preserved fragment joining the page's own
// archive list. A fracture timing other than Immediate arms FRACTURE until the next grid point of
// an imagined host timeline at 120 BPM, counted from the page's start.
function createDemo({ page, el, render, archive, waveform }) {
    const { ENGINE_KEYS, now, setText, orderIndices, mirrorValue, normaliseRemnant, fragmentFromRecord } = TalvorCommon;
    const { RESULT_HOLD_MS, applyEvent, eventForCount, setSt, setOffer, setKeeperClass, showFragmentValues, redrawTag, redrawMutes,
            redrawCounts, clearFragmentDisplay, triggerSweep, redrawLocks, redrawFracture } = render;
    const { archiveOpen, renderArchive } = archive;
    const { fragValue } = waveform;

    let demoTimers = [];
    let demoFragmentNumber = 0;
    function demoLater(fn, ms) { demoTimers.push(setTimeout(fn, ms)); }
    const randInt = (lo, hi) => lo + Math.floor(Math.random() * (hi - lo + 1));
    function demoValue(k) {
        let sum = 0;
        for (let i = 0; i < k; i++) sum += randInt(0, 100);
        return Math.round((sum / k) * (randInt(0, 100) / 100));
    }
    function two(n) { return String(n).padStart(2, "0"); }
    // Immediate, 1/16, 1/8, 1/4, 1/2 and 1 bar at 120 BPM
    const GRID_MS = [0, 125, 250, 500, 1000, 2000];

    function demoFracture() {
        if (page.ps === "fracturing" || page.ps === "deciding" || now() < page.talvorResultActiveUntil || page.fracturePending) return;
        const step = GRID_MS[page.fractureTiming] || 0;
        if (step === 0) { strike(); return; }
        page.fracturePending = true;
        redrawFracture();
        demoLater(() => {
            page.fracturePending = false;
            redrawFracture();
            if (page.ps !== "fracturing" && page.ps !== "deciding") strike();
        }, step - (now() % step));
    }

    function strike() {
        applyEvent(null);
        if (!page.mutePersistence) ENGINE_KEYS.forEach((k) => { page.engineMuted[k] = false; });
        demoFragmentNumber++;
        page.ps = "fracturing";
        setSt("fracturing");
        el.fractureBtn.classList.add("fracturing");
        setKeeperClass("fracturing-bg");
        redrawLocks();
        page.selectedRemnantIndex = -1;
        page.morphMode = false;
        document.body.classList.remove("morph-mode");
        const values = { erosion: demoValue(2), scatter: demoValue(6), rupture: demoValue(4), veil: demoValue(3) };
        if (page.cur) {
            for (const k of ENGINE_KEYS) {
                if (page.engineLocked[k]) values[k === "mirror" ? "veil" : k] = k === "mirror" ? mirrorValue(page.cur) : page.cur[k];
            }
        }
        const d = new Date();
        const rec = {
            valid: true, erosion: values.erosion, scatter: values.scatter, rupture: values.rupture, mirror: values.veil, veil: values.veil,
            waveData: Array.from({ length: 20 }, () => randInt(3, 21)),
            date: two(d.getDate()) + "/" + two(d.getMonth() + 1) + "/" + two(d.getFullYear() % 100),
            time: two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds())
        };
        const f = fragmentFromRecord(rec);
        f.source = rec;
        demoLater(() => {
            page.cur = f;
            page.waveActive = true;
            showFragmentValues();
            redrawTag();
            redrawMutes();
            setText(el.bRight, "FRAGMENT IN SUSPENSION");
        }, 550);
        demoLater(() => {
            el.fractureBtn.classList.remove("fracturing");
            setKeeperClass("liminal");
            page.ps = "liminal";
            setSt("liminal");
            setOffer("offer", "enabled");
            redrawLocks();
            let atMax = 0;
            for (const k of ENGINE_KEYS) if (fragValue(k) === 100) atMax++;
            applyEvent(eventForCount(atMax));
        }, 1100);
    }

    function demoOffer() {
        if (page.ps !== "liminal" || !page.cur) return;
        applyEvent(null);
        page.ps = "deciding";
        setSt("deciding");
        setOffer("\u00b7 \u00b7 \u00b7", "deciding-state");
        setKeeperClass("deciding-bg");
        el.fractureBtn.disabled = true;
        demoLater(() => {
            const preserved = Math.random() < 0.5;
            page.talvorResultActiveUntil = now() + RESULT_HOLD_MS;
            if (preserved) {
                const src = page.cur.source || page.cur;
                const r = normaliseRemnant({
                    name: "", date: src.date || "", time: src.time || "", collection: "DEFAULT", stableKey: "mock-" + Date.now(),
                    erosion: page.cur.erosion, scatter: page.cur.scatter, rupture: page.cur.rupture, mirror: mirrorValue(page.cur),
                    engineOrder: orderIndices(page.engineOrder), maxMix: 100
                }, page.remnants.length);
                r.index = page.remnants.length;
                page.remnants.push(r);
                redrawCounts();
                setOffer("preserved", "res-remnant");
                setText(el.bRight, "REMNANT " + page.remnants.filter((x) => !x.hiddenByMerge).length + " ARCHIVED");
                setKeeperClass("preserve-bg");
                triggerSweep(el.presSweep, el.presText);
            } else {
                setOffer("lost", "res-lost");
                setText(el.bRight, "FRAGMENT CONSUMED");
                setKeeperClass("lost-bg");
                triggerSweep(el.lostSweep, el.lostText);
            }
            page.ps = "idle";
            setSt("idle");
            demoLater(() => {
                setKeeperClass(preserved ? "liminal" : "");
                clearFragmentDisplay();
                el.fractureBtn.disabled = false;
                if (archiveOpen()) renderArchive();
            }, 1800);
        }, 2600);
    }

    return { demoFracture, demoOffer };
}
