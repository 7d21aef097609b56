// ---------------------------------------------------------------- update check
// "Check Updates": fetches latest.json from the vendor's site (8 s at most), compares its version
// with this build's and shows the result in the update dialog, with a download link when newer.
function createUpdate({ el, bridge, menu }) {
    const { TALVOR_VERSION, TALVOR_SITE_URL, $, strOf, setText } = TalvorCommon;
    const { isWebAddress, openExternal } = bridge;
    const { setMenuOpen } = menu;
    const UPDATE_TIMEOUT_MS = 8000;

    function compareVersions(a, b) {
        const parts = (v) => strOf(v).trim().replace(/^v/i, "").split(".").map((p) => { const n = parseInt(p, 10); return isFinite(n) ? n : 0; });
        const pa = parts(a), pb = parts(b);
        for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
            const d = (pa[i] || 0) - (pb[i] || 0);
            if (d !== 0) return d > 0 ? 1 : -1;
        }
        return 0;
    }

    let updateDownloadUrl = TALVOR_SITE_URL;
    let updateRun = 0;
    function setUpdateView(title, cls, detail, button) {
        setText(el.updateState, title);
        el.updateState.className = "update-state" + (cls ? " " + cls : "");
        setText(el.updateDetail, detail);
        el.updateDownload.classList.toggle("visible", !!button);
        if (button) setText(el.updateDownload, button);
    }

    function pickDownload(info) {
        const platform = strOf((navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform).toLowerCase();
        const d = info.downloads && typeof info.downloads === "object" ? info.downloads : {};
        let candidates;
        if (platform.indexOf("win") >= 0) candidates = [info.downloadWindows, d.windows, info.url];
        else if (platform.indexOf("mac") >= 0) candidates = [info.downloadMac, d.mac, info.url];
        else candidates = [info.downloadUrl, info.url];
        for (const c of candidates) if (typeof c === "string" && c.trim()) return isWebAddress(c) ? c.trim() : TALVOR_SITE_URL;
        return TALVOR_SITE_URL;
    }

    function checkUpdates() {
        setMenuOpen(false);
        const run = ++updateRun;
        updateDownloadUrl = TALVOR_SITE_URL;
        setUpdateView("Checking", "", "The Keeper is searching for a newer Talvor build.", null);
        el.updateOverlay.classList.add("open");
        const controller = typeof AbortController === "function" ? new AbortController() : null;
        let timedOut = false;
        const timer = setTimeout(() => { timedOut = true; if (controller) controller.abort(); fail(); }, UPDATE_TIMEOUT_MS);
        function fail() {
            if (run !== updateRun) return;
            updateRun++;
            updateDownloadUrl = TALVOR_SITE_URL;
            setUpdateView("Unavailable", "error", "Talvor could not check for updates. Check the website or try again later.", "Website");
        }
        fetch(TALVOR_SITE_URL + "latest.json", { cache: "no-store", signal: controller ? controller.signal : undefined })
            .then((res) => { if (!res.ok) throw new Error("status " + res.status); return res.json(); })
            .then((info) => {
                clearTimeout(timer);
                if (timedOut || run !== updateRun) return;
                if (!info || typeof info !== "object") throw new Error("not an object");
                const latest = strOf(info.version || info.latest).trim();
                if (!latest) throw new Error("no version");
                const notes = strOf(info.notes || info.message).trim();
                updateRun++;
                if (compareVersions(latest, TALVOR_VERSION) > 0) {
                    updateDownloadUrl = pickDownload(info);
                    setUpdateView("Update Found", "available",
                                  "Installed: v" + TALVOR_VERSION + ". Available: v" + latest.replace(/^v/i, "") + "." + (notes ? " " + notes : ""),
                                  "Download");
                } else {
                    setUpdateView("Up To Date", "", "Talvor v" + TALVOR_VERSION + " is the latest available version.", null);
                }
            })
            .catch(() => { clearTimeout(timer); fail(); });
    }
    function onUpdateDownload() { openExternal(updateDownloadUrl); }

    function listen() {
        $("checkUpdatesBtn").addEventListener("click", checkUpdates);
    }

    return { onUpdateDownload, listen };
}
