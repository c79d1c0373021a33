// Interface texts worded for Linux where the original names Windows (listed in docs/linux-texts.md).
export const LINUX_TEXTS = Object.freeze({
  desktopNoticeOn: "Notificación del escritorio: activada",
  desktopNoticeOff: "Notificación del escritorio: desactivada",
  autostartCommand: "Iniciar PellMorane con la sesión (activar/desactivar)",
  revealInFileManager: "Mostrar en el gestor de archivos",
  trashMessage: "Podés recuperarlos desde la Papelera.",
});
