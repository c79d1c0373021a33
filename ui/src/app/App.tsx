// Placeholder frame until the workbench lands.
export function App() {
  return (
    <div className="pm-frame">
      <header className="pm-titlebar">
        <img className="pm-titlebar__logo" src="/favicon.svg" alt="" width={18} height={18} />
        <span className="pm-titlebar__name">PellMorane</span>
      </header>
      <main className="pm-placeholder">
        <h1 className="pm-placeholder__name">PellMorane</h1>
        <p className="pm-placeholder__note">Preparando el espacio de trabajo…</p>
      </main>
    </div>
  );
}
