// ---------------------------------------------------------------- archive browser
// The archive dialog: opening and closing, the tabs, search, vessel and level filters, the list of
// rows (built lazily and reused while unchanged), the lineage wires between morphed rows and their
// sources, and the jump buttons. What a row's controls do is in archive-edits.js.
function createArchive({ page, el, bridge, render }) {
    const { ENGINE_KEYS, COLLECTIONS, LEVEL_NAMES, $, now, clamp, setText, levelName, levelClass, focusIntoDialog, focusOutOfDialog } = TalvorCommon;
    const { redrawCounts, marksOf, fillMarks } = render;
    const ENGINE_LABELS = { erosion: "EROSION", scatter: "SCATTER", rupture: "VEIL", mirror: "MIRROR" };
    const FILTER_GROUPS = ["erosion", "scatter", "rupture", "veil"];

    let activeTab = "all";
    let archiveSearchTerm = "";
    let activeVessels = new Set();
    let activeFilters = { erosion: new Set(), scatter: new Set(), rupture: new Set(), veil: new Set() };
    let tagPanelOpen = false, vesselPanelOpen = false;
    let archiveRenderSignature = "";
    const DOUBLE_PRESS_MS = 500;

    const archiveOpen = () => el.overlay.classList.contains("open");
    function archiveBusy() {
        const a = document.activeElement;
        if (a && el.overlay.contains(a) && /^(INPUT|SELECT|TEXTAREA)$/.test(a.tagName)) return true;
        return !!page.remnantMouseState || page.mergeActionPending || page.severActionPending || now() < page.archiveInteractionUntil;
    }

    function openArchive() {
        el.overlay.classList.add("open");
        document.body.classList.add("archive-open");
        renderArchive();
        syncPanels();
        el.archiveSearchInput.value = archiveSearchTerm;
        el.archiveSearchWrap.classList.toggle("has-text", archiveSearchTerm.trim() !== "");
        focusIntoDialog(el.overlay);
        requestAnimationFrame(() => { drawLineage(); updateJumpButtons(); });
    }
    function closeArchive() {
        // The dialog closes on the first press of a double-click; the second must not land on the
        // instrument underneath (an engine cell, the mix, FRACTURE).
        if (archiveOpen()) page.pressesSwallowedUntil = now() + DOUBLE_PRESS_MS;
        closePanels();
        page.remnantMouseState = null;
        el.overlay.classList.remove("open");
        document.body.classList.remove("archive-open");
        focusOutOfDialog(el.overlay);
        drawLineage();
        updateJumpButtons();
    }
    function closePanels() { tagPanelOpen = false; vesselPanelOpen = false; syncPanels(); }
    function togglePanel(which) {
        if (which === "tag") { tagPanelOpen = !tagPanelOpen; if (tagPanelOpen) vesselPanelOpen = false; }
        else { vesselPanelOpen = !vesselPanelOpen; if (vesselPanelOpen) tagPanelOpen = false; }
        syncPanels();
    }
    function filtersActive(group) { return activeFilters[group].size > 0; }
    function anyLevelFilter() { return FILTER_GROUPS.some(filtersActive); }
    function syncPanels() {
        el.tagPanel.classList.toggle("open", tagPanelOpen);
        el.vesselPanel.classList.toggle("open", vesselPanelOpen);
        el.tagToggle.classList.toggle("active", tagPanelOpen || anyLevelFilter());
        el.vesselToggle.classList.toggle("active", vesselPanelOpen || activeVessels.size > 0);
        el.vesselFilters.querySelectorAll(".pill").forEach((p) => p.classList.toggle("active", activeVessels.has(p.dataset.value)));
        FILTER_GROUPS.forEach((g) => {
            $("f-" + g).querySelectorAll(".pill").forEach((p) => p.classList.toggle("active", activeFilters[g].has(p.dataset.value)));
        });
    }
    function setTab(tab) {
        activeTab = tab === "fav" ? "fav" : "all";
        el.tabAll.classList.toggle("active", activeTab === "all");
        el.tabFav.classList.toggle("active", activeTab === "fav");
        el.modalBody.scrollTop = 0;
        renderArchive();
    }
    function onSearchInput() {
        archiveSearchTerm = el.archiveSearchInput.value;
        el.modalBody.scrollTop = 0;
        el.archiveSearchWrap.classList.toggle("has-text", archiveSearchTerm.trim() !== "");
        renderArchive();
    }
    function onSearchClear() {
        archiveSearchTerm = "";
        el.archiveSearchInput.value = "";
        el.archiveSearchWrap.classList.remove("has-text");
        renderArchive();
        el.archiveSearchInput.focus();
    }

    function buildPills() {
        for (const c of COLLECTIONS) {
            const p = document.createElement("button");
            p.type = "button"; p.className = "pill vessel-pill"; p.dataset.value = c; p.textContent = c;
            el.vesselFilters.appendChild(p);
        }
        for (const g of FILTER_GROUPS) {
            const box = $("f-" + g);
            for (const n of LEVEL_NAMES) {
                const p = document.createElement("button");
                p.type = "button"; p.className = "pill level-pill " + levelClass(n); p.dataset.value = n; p.textContent = n;
                box.appendChild(p);
            }
        }
    }
    function onPillClick(e) {
        const p = e.target.closest(".pill");
        if (!p) return;
        const box = p.parentElement;
        if (box === el.vesselFilters) {
            const v = p.dataset.value;
            if (activeVessels.has(v)) activeVessels.delete(v); else activeVessels.add(v);
        } else {
            const set = activeFilters[box.dataset.group];
            const v = p.dataset.value;
            if (set.has(v)) set.delete(v); else set.add(v);
        }
        syncPanels();
        el.modalBody.scrollTop = 0;
        renderArchive();
    }

    function searchTerm() { return archiveSearchTerm.trim().toLowerCase(); }
    function tabRows() {
        const out = [];
        for (let i = 0; i < page.remnants.length; i++) {
            const r = page.remnants[i];
            if (r.hiddenByMerge) continue;
            if (activeTab === "fav" && !r.fav) continue;
            out.push(r);
        }
        return out;
    }
    function passesFilters(r, term) {
        if (term && r.name.toLowerCase().indexOf(term) < 0) return false;
        if (activeVessels.size > 0 && !activeVessels.has(r.collection)) return false;
        for (const g of FILTER_GROUPS) {
            const set = activeFilters[g];
            if (set.size > 0 && !set.has(levelName(r[g]))) return false;
        }
        return true;
    }
    function visibleRows() {
        const term = searchTerm();
        return tabRows().filter((r) => passesFilters(r, term));
    }

    function archiveSignature() {
        const parts = [activeTab, searchTerm(), Array.from(activeVessels).sort().join(",")];
        for (const g of FILTER_GROUPS) parts.push(Array.from(activeFilters[g]).sort().join(","));
        parts.push(page.selectedRemnantIndex, page.mergeMode ? 1 : 0, page.mergeSelection.slice().sort().join(","), page.remnants.length);
        for (const r of visibleRows()) {
            parts.push(r.index + "\u0001" + r.stableKey + "\u0001" + r.name + "\u0001" + (r.fav ? 1 : 0) + "\u0001" + r.collection + "\u0001" +
                       r.origin + "\u0001" + r.fate + "\u0001" + (r.invalid ? 1 : 0) + "\u0001" + (r.hiddenByMerge ? 1 : 0) + "\u0001" +
                       r.maxMix + "\u0001" + r.engineOrder.join(","));
        }
        return parts.join("\u0002");
    }

    function strongestEngine(r) {
        let best = "erosion", v = -1;
        for (const k of ENGINE_KEYS) { const x = k === "mirror" ? r.veil : r[k]; if (x > v) { v = x; best = k; } }
        return v > 0 ? best : "erosion";
    }

    let rowTemplate = null;
    function makeRowTemplate() {
        const row = document.createElement("div");
        row.className = "remnant-item";
        const star = document.createElement("button"); star.type = "button"; star.className = "r-star"; row.appendChild(star);
        const num = document.createElement("span"); num.className = "r-num"; row.appendChild(num);
        const name = document.createElement("input"); name.type = "text"; name.className = "r-name"; name.placeholder = "name\u2026";
        name.spellcheck = false; name.autocomplete = "off"; name.maxLength = 64; row.appendChild(name);
        const sel = document.createElement("select"); sel.className = "r-vessel";
        for (const c of COLLECTIONS) { const o = document.createElement("option"); o.value = c; o.textContent = c; sel.appendChild(o); }
        row.appendChild(sel);
        const wave = document.createElement("div"); wave.className = "r-wave"; row.appendChild(wave);
        const engines = document.createElement("div"); engines.className = "r-engines";
        for (let i = 0; i < 4; i++) {
            const c = document.createElement("div"); c.className = "r-eng";
            const l = document.createElement("span"); l.className = "r-eng-l";
            const v = document.createElement("span"); v.className = "r-eng-v";
            c.appendChild(l); c.appendChild(v); engines.appendChild(c);
        }
        row.appendChild(engines);
        const status = document.createElement("div"); status.className = "r-status"; row.appendChild(status);
        const when = document.createElement("div"); when.className = "r-when";
        when.appendChild(document.createElement("span")); when.appendChild(document.createElement("span"));
        row.appendChild(when);
        return row;
    }

    const SVG_NS = "http://www.w3.org/2000/svg";
    const SEVER_ICON = "M1 6.5h4.2M1 6.5l2-2M1 6.5l2 2M12 6.5H7.8M12 6.5l-2-2M12 6.5l-2 2";
    const EXPORT_ICON = "M6 1.5v6.5M3.5 4 6 1.5 8.5 4M1.5 7.5v3.5h9V7.5";

    function waveSvg(data) {
        const svg = document.createElementNS(SVG_NS, "svg");
        svg.setAttribute("viewBox", "0 0 84 30");
        svg.setAttribute("preserveAspectRatio", "none");
        const path = document.createElementNS(SVG_NS, "path");
        let d = "";
        const n = Math.min(data.length, 28);
        for (let i = 0; i < n; i++) {
            const h = clamp(Math.round(data[i]), 0, 30);
            d += "M" + (i * 3) + " " + ((30 - h) / 2) + "h2v" + h + "h-2z";
        }
        path.setAttribute("d", d);
        svg.appendChild(path);
        return svg;
    }

    function buildRow(r) {
        if (!rowTemplate) rowTemplate = makeRowTemplate();
        const row = rowTemplate.cloneNode(true);
        const gi = r.index;
        row.dataset.index = String(gi);
        row.dataset.key = keyOf(r);
        let cls = "remnant-item";
        if (r.fav) cls += " is-fav";
        if (r.origin === "MERGED") cls += " fate-merged";
        if (r.origin === "MORPHED") cls += " fate-morphed";
        if (r.fate) cls += " fate-" + r.fate.toLowerCase();
        if (gi === page.selectedRemnantIndex) cls += " selected";
        if (page.mergeSelection.indexOf(keyOf(r)) >= 0) cls += " merge-selected";
        if (r.invalid) cls += " invalid";
        cls += " rw-" + strongestEngine(r);
        row.className = cls;
        const c = row.children;
        c[0].textContent = r.fav ? "\u2605" : "\u2606";
        if (r.fav) c[0].classList.add("starred");
        c[1].textContent = String(gi + 1).padStart(2, "0");
        c[2].value = r.name;
        c[2].title = r.name;
        c[3].value = r.collection;
        if (r.invalid) {
            c[4].className = "r-reject";
            const a = document.createElement("span"); a.textContent = "THE KEEPER REJECTS";
            const b = document.createElement("span"); b.textContent = "THIS FALSE MEMORY";
            c[4].appendChild(a); c[4].appendChild(document.createElement("br")); c[4].appendChild(b);
        } else {
            c[4].appendChild(waveSvg(r.waveData));
        }
        const engCells = c[5].children;
        r.engineOrder.forEach((k, i) => {
            const v = k === "mirror" ? r.veil : r[k];
            const n = levelName(v);
            engCells[i].firstChild.textContent = ENGINE_LABELS[k];
            engCells[i].lastChild.textContent = n;
            engCells[i].lastChild.className = "r-eng-v " + levelClass(n);
        });
        if (gi === page.selectedRemnantIndex) { c[6].textContent = "Selected"; c[6].classList.add("is-selected"); }
        else fillMarks(c[6], marksOf(r));
        c[7].firstChild.textContent = r.date;
        c[7].lastChild.textContent = r.time;
        const exp = document.createElement("button");
        exp.type = "button";
        exp.className = "exp-btn";
        exp.title = "Export this Remnant to a file";
        exp.setAttribute("aria-label", "Export");
        exp.disabled = !bridge.hasBridge;
        const expSvg = document.createElementNS(SVG_NS, "svg");
        expSvg.setAttribute("viewBox", "0 0 12 12");
        const expPath = document.createElementNS(SVG_NS, "path");
        expPath.setAttribute("d", EXPORT_ICON); expPath.setAttribute("fill", "none"); expPath.setAttribute("stroke", "currentColor"); expPath.setAttribute("stroke-width", "1.2");
        expSvg.appendChild(expPath); exp.appendChild(expSvg);
        row.appendChild(exp);
        const btn = document.createElement("button");
        btn.type = "button";
        if (r.origin === "MERGED" && r.mergedSourceCount > 0) {
            btn.className = "del-btn sever-btn";
            btn.title = "Sever";
            const svg = document.createElementNS(SVG_NS, "svg");
            svg.setAttribute("viewBox", "0 0 13 13");
            const p = document.createElementNS(SVG_NS, "path");
            p.setAttribute("d", SEVER_ICON); p.setAttribute("fill", "none"); p.setAttribute("stroke", "currentColor"); p.setAttribute("stroke-width", "1.2");
            svg.appendChild(p); btn.appendChild(svg);
        } else {
            btn.className = "del-btn";
            btn.title = "Delete";
            btn.textContent = "\u00d7";
        }
        row.appendChild(btn);
        return row;
    }

    function renderArchive() {
        redrawCounts();
        syncMergeToolbar();
        const list = el.remnantList;
        const rowsOnTab = tabRows();
        const total = rowsOnTab.length;
        const filtered = rowsOnTab.length ? visibleRows() : [];
        const filterOn = searchTerm() !== "" || activeVessels.size > 0 || anyLevelFilter();
        archiveRenderSignature = archiveSignature();
        if (total === 0) {
            setText(el.emptyMsg, activeTab === "fav" ? "no favourites yet \u2014 star a remnant" : "no remnants preserved");
            el.emptyMsg.classList.add("visible");
            setText(el.filterCount, "");
            list.textContent = "";
            afterArchiveDraw();
            return;
        }
        setText(el.filterCount, filterOn ? filtered.length + " / " + total + " SHOWN" : total + (total === 1 ? " REMNANT" : " REMNANTS"));
        if (filtered.length === 0) {
            setText(el.emptyMsg, "no remnants match current filter");
            el.emptyMsg.classList.add("visible");
            list.textContent = "";
            afterArchiveDraw();
            return;
        }
        el.emptyMsg.classList.remove("visible");
        // Rows whose drawn content is unchanged are reused, so a rename or a star redraws one row.
        const reuse = rowCache;
        rowCache = new Map();
        const generation = ++renderGeneration;
        // Rows in and near the visible part are built now; further new rows start as placeholders of
        // the same height and are filled over the next frames, so one document never builds hundreds.
        const firstVisible = Math.floor(el.modalBody.scrollTop / ROW_PITCH);
        const lastVisible = firstVisible + Math.ceil(Math.max(el.modalBody.clientHeight, 400) / ROW_PITCH);
        const pending = [];
        let built = 0;
        const rows = new Array(filtered.length);
        for (let i = 0; i < filtered.length; i++) {
            const r = filtered[i];
            const sig = rowSignature(r);
            let row = reuse.get(sig);
            if (row) { reuse.delete(sig); rowCache.set(sig, row); }
            else if (built < ROW_BUILD_BUDGET || (i >= firstVisible - 4 && i <= lastVisible + 4)) { row = buildRow(r); built++; rowCache.set(sig, row); }
            else { row = placeholderRow(r); pending.push({ row: row, r: r, sig: sig }); }
            rows[i] = row;
        }
        if (pending.length) requestAnimationFrame(() => fillPlaceholders(pending, generation));
        // Patch the list in place: rows that stay where they are are not touched.
        const keep = new Set(rows);
        let at = list.firstElementChild;
        for (const row of rows) {
            while (at && !keep.has(at)) { const next = at.nextElementSibling; at.remove(); at = next; }
            if (at === row) { at = at.nextElementSibling; continue; }
            list.insertBefore(row, at);
        }
        while (at) { const next = at.nextElementSibling; at.remove(); at = next; }
        afterArchiveDraw();
    }

    let rowCache = new Map();
    let renderGeneration = 0;
    const ROW_PITCH = 49;          // row height 46 px and the list's 3 px gap
    const ROW_BUILD_BUDGET = 24;
    const ROWS_PER_FRAME = 60;

    function placeholderRow(r) {
        const row = document.createElement("div");
        row.className = "remnant-item placeholder";
        row.dataset.index = String(r.index);
        row.dataset.key = keyOf(r);
        return row;
    }
    function fillPlaceholders(pending, generation) {
        if (generation !== renderGeneration) return;
        const chunk = pending.splice(0, ROWS_PER_FRAME);
        for (const p of chunk) {
            if (!p.row.parentNode) continue;
            const row = buildRow(p.r);
            p.row.replaceWith(row);
            rowCache.set(p.sig, row);
        }
        if (pending.length) requestAnimationFrame(() => fillPlaceholders(pending, generation));
        else afterArchiveDraw();
    }
    // A row changed in place (star, name, vessel) no longer matches the content it was cached for.
    function evictRow(row) {
        for (const [sig, node] of rowCache) if (node === row) { rowCache.delete(sig); return; }
    }
    function rowSignature(r) {
        return [r.index, r.stableKey, r.name, r.fav ? 1 : 0, r.collection, r.origin, r.fate, r.invalid ? 1 : 0, r.mergedSourceCount,
                r.erosion, r.scatter, r.rupture, r.veil, r.engineOrder.join(","), r.date, r.time, r.waveData.join(","),
                r.index === page.selectedRemnantIndex ? 1 : 0, page.mergeSelection.indexOf(keyOf(r)) >= 0 ? 1 : 0].join("\u0001");
    }

    let archiveFramePending = false;
    function afterArchiveDraw() {
        if (archiveFramePending) return;
        archiveFramePending = true;
        requestAnimationFrame(() => { archiveFramePending = false; drawLineage(); updateJumpButtons(); });
    }

    function rowFor(gi) { return el.remnantList.querySelector('.remnant-item[data-index="' + gi + '"]'); }
    // A row stands for the remnant it was drawn for, not for a place in the list: documents keep
    // arriving while the list is held from redrawing, and another instance may have moved every
    // index. A gesture finds its remnant again by key in the newest document, or finds nothing.
    function keyOf(r) { return r.stableKey || "#" + r.index; }
    function recordByKey(key) { for (const r of page.remnants) if (keyOf(r) === key) return r; return null; }
    function recordForRow(row) { return row && row.dataset.key ? recordByKey(row.dataset.key) : null; }

    // What EXPORT writes: the rows picked for a merge while there are any, else the rows the list
    // shows (tab, search, vessels and levels applied), by key in archive order.
    function exportKeys() {
        let rows;
        if (page.mergeMode && page.mergeSelection.length > 0) rows = page.remnants.filter((r) => page.mergeSelection.indexOf(keyOf(r)) >= 0);
        else rows = visibleRows();
        const keys = [];
        for (const r of rows) if (r.stableKey && keys.indexOf(r.stableKey) < 0) keys.push(r.stableKey);
        return keys;
    }
    function syncExportButton() {
        const n = exportKeys().length;
        setText(el.exportRemnants, n > 0 ? "EXPORT " + n : "EXPORT");
        el.exportRemnants.disabled = n === 0 || !bridge.hasBridge;
        el.exportRemnants.title = page.mergeMode && page.mergeSelection.length > 0 ? "Export the Remnants picked for the merge to a file"
            : "Export the Remnants the list shows to a file";
    }

    function syncMergeToolbar() {
        syncExportButton();
        el.mergeToolbar.classList.toggle("visible", page.mergeMode);
        setText(el.mergeAction, "Merge " + page.mergeSelection.length + "/4");
        const ready = page.mergeSelection.length >= 2 && !page.mergeActionPending;
        el.mergeAction.disabled = !ready;
        el.mergeAction.classList.toggle("ready", ready);
    }

    // ---------------------------------------------------------------- lineage and jump buttons
    function fmt1(v) { return (Math.round(v * 10) / 10).toString(); }
    function drawLineage() {
        const g = el.lineageWires;
        const svg = el.lineageSvg;
        if (!archiveOpen()) { g.textContent = ""; svg.setAttribute("width", "0"); svg.setAttribute("height", "0"); return; }
        // All geometry is read before anything is written, so the list is laid out once.
        const byKey = new Map();
        for (const r of page.remnants) if (r.stableKey && !byKey.has(r.stableKey)) byKey.set(r.stableKey, r);
        const wires = [];
        // Rows are measured against the list; the drawing's origin is the scrolling body's, where
        // the list starts after the body's padding.
        const list = el.remnantList;
        const ox = list.offsetLeft, oy = list.offsetTop;
        for (const t of page.remnants) {
            if (t.hiddenByMerge || t.origin !== "MORPHED" || !t.morphSourceKey) continue;
            const s = byKey.get(t.morphSourceKey);
            if (!s || s === t) continue;
            const rs = rowFor(s.index), rt = rowFor(t.index);
            if (!rs || !rt) continue;
            wires.push({ s: s, t: t, x1: ox + rs.offsetLeft + rs.offsetWidth - 16, y1: oy + rs.offsetTop + rs.offsetHeight / 2,
                         x2: ox + rt.offsetLeft + 16, y2: oy + rt.offsetTop + rt.offsetHeight / 2 });
        }
        // Sized to the list, not to the scroll area, which the drawing itself would keep large.
        const width = list.offsetLeft + list.offsetWidth, height = wires.length ? list.offsetTop + list.offsetHeight : 0;
        const out = document.createDocumentFragment();
        for (const w of wires) {
            const { x1, y1, x2, y2 } = w;
            const dx = Math.max(44, 0.44 * Math.abs(x2 - x1));
            const bend = Math.min(54, 0.18 * Math.abs(y2 - y1) + 18);
            const c1y = y2 > y1 ? y1 + bend : y1 - bend, c2y = y2 > y1 ? y2 - bend : y2 + bend;
            const d = "M" + fmt1(x1) + " " + fmt1(y1) + " C" + fmt1(x1 + dx) + " " + fmt1(c1y) + " " + fmt1(x2 - dx) + " " + fmt1(c2y) + " " + fmt1(x2) + " " + fmt1(y2);
            const wire = document.createElementNS(SVG_NS, "g");
            let cls = "lineage-wire";
            if (page.selectedRemnantIndex === w.s.index || page.selectedRemnantIndex === w.t.index) cls += " active";
            if (w.t.fate === "SCARRED") cls += " scarred";
            if (w.t.fate === "EXTINCT") cls += " extinct";
            wire.setAttribute("class", cls);
            for (const part of ["lineage-shadow", "lineage-under", "lineage-core", "lineage-highlight", "lineage-flow"]) {
                const p = document.createElementNS(SVG_NS, "path");
                p.setAttribute("class", part);
                p.setAttribute("d", d);
                wire.appendChild(p);
            }
            const ang = Math.atan2(y2 - y1, x2 - x1) * 180 / Math.PI;
            const arrow = document.createElementNS(SVG_NS, "path");
            arrow.setAttribute("class", "lineage-arrow");
            arrow.setAttribute("d", "M0 0 L-8 -4 L-8 4 Z");
            arrow.setAttribute("transform", "translate(" + fmt1(x2) + " " + fmt1(y2) + ") rotate(" + fmt1(ang) + ")");
            wire.appendChild(arrow);
            out.appendChild(wire);
        }
        svg.setAttribute("width", String(width));
        svg.setAttribute("height", String(height));
        g.textContent = "";
        g.appendChild(out);
    }

    function updateJumpButtons() {
        let up = false, down = false;
        if (archiveOpen() && page.selectedRemnantIndex >= 0) {
            const row = rowFor(page.selectedRemnantIndex);
            if (row) {
                const br = el.modalBody.getBoundingClientRect(), rr = row.getBoundingClientRect();
                const z = br.height / Math.max(1, el.modalBody.offsetHeight);
                up = rr.bottom < br.top - 6 * z;
                down = rr.top > br.bottom + 6 * z;
            }
        }
        el.selectedJumpUp.classList.toggle("visible", up);
        el.selectedJumpDown.classList.toggle("visible", down);
    }
    function jumpToSelected() {
        const row = rowFor(page.selectedRemnantIndex);
        if (!row) return;
        row.scrollIntoView({ block: "center", behavior: page.lowPerformance ? "auto" : "smooth" });
        setTimeout(updateJumpButtons, page.lowPerformance ? 40 : 320);
    }
    let lineageFramePending = false;
    function scheduleLineage() {
        if (!archiveOpen() || lineageFramePending) return;
        lineageFramePending = true;
        requestAnimationFrame(() => { lineageFramePending = false; drawLineage(); updateJumpButtons(); });
    }

    // For the row edits (archive-edits.js): rows drawn before a change are not reused after it.
    function forgetRows() { rowCache = new Map(); }
    function markDrawn() { archiveRenderSignature = archiveSignature(); }
    function showsFavouritesOnly() { return activeTab === "fav"; }

    // After each state document: an open archive that nobody is using is redrawn when what it
    // shows has changed.
    function refreshAfterState() {
        if (archiveOpen() && !archiveBusy()) {
            if (archiveSignature() !== archiveRenderSignature) renderArchive();
        }
        // the count on EXPORT follows the documents even while the list is held
        if (archiveOpen()) syncExportButton();
    }

    function listen() {
        el.archiveSearchInput.addEventListener("input", onSearchInput);
        el.vesselFilters.addEventListener("click", onPillClick);
        el.tagPanel.addEventListener("click", onPillClick);
        el.vesselToggle.addEventListener("contextmenu", (e) => { e.preventDefault(); activeVessels.clear(); syncPanels(); renderArchive(); });
        el.tagToggle.addEventListener("contextmenu", (e) => { e.preventDefault(); FILTER_GROUPS.forEach((g) => activeFilters[g].clear()); syncPanels(); renderArchive(); });
        el.overlay.addEventListener("click", (e) => { if (e.target === el.overlay) closeArchive(); });
        // Any press outside the filter panels closes them, a tab or a row included: capture phase
        // on the document, where the press handling cannot stop it.
        document.addEventListener("pointerdown", (e) => {
            if (!tagPanelOpen && !vesselPanelOpen) return;
            if (e.target instanceof Element && e.target.closest(".filter-panel, #tagToggle, #vesselToggle")) return;
            closePanels();
        }, true);
        el.modalBody.addEventListener("scroll", scheduleLineage, { passive: true });
    }

    return {
        archiveOpen, openArchive, closeArchive, closePanels, togglePanel, setTab, onSearchClear, buildPills,
        renderArchive, exportKeys, keyOf, recordByKey, recordForRow, evictRow, syncMergeToolbar, jumpToSelected, scheduleLineage,
        forgetRows, markDrawn, showsFavouritesOnly, refreshAfterState, listen
    };
}
