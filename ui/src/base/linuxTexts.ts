// Interface texts worded for Linux where the original names Windows (listed in docs/linux-texts.md).
export const LINUX_TEXTS = Object.freeze({
  desktopNoticeOn: "Notificación del escritorio: activada",
  desktopNoticeOff: "Notificación del escritorio: desactivada",
  autostartCommand: "Iniciar PellMorane con la sesión (activar/desactivar)",
  autostartOn: "PellMorane arranca con la sesión",
  autostartOff: "PellMorane ya no arranca con la sesión",
  autostartFailed: "No se pudo cambiar el inicio con la sesión",
  revealInFileManager: "Mostrar en el gestor de archivos",
  trashMessage: "Podés recuperarlos desde la Papelera.",
  pcIntro:
    "Con esto el agente puede usar las apps del escritorio y tu Chrome (con tus sesiones iniciadas) cuando la tarea lo necesita: lo pedís desde el chat o desde el celular y trabaja en esta PC mientras no estás. Primero lee la pantalla por accesibilidad, que es rápido, preciso y funciona aunque la PC esté bloqueada; usa el mouse y capturas solo como respaldo.",
  pcNote:
    "Desde el celular, en la tarjeta «Tu PC», podés activarlo, pausarlo, ver la pantalla y detener todo. Mientras el acceso desde el celular está activo, PellMorane no deja que Linux suspenda la PC por inactividad.",
  pcLidStart: "Si cerrás la tapa, la PC se suspende y el celular pierde la conexión. Para dejarla trabajando cerrada: ",
  pcLidOnBattery: "/etc/systemd/logind.conf → «HandleLidSwitch» → «ignore» (en batería)",
  pcLidPluggedIn: "/etc/systemd/logind.conf → «HandleLidSwitchExternalPower» → «ignore» (enchufada)",
  pcBlockedPlaceholder: "nombre del programa, ej. mousepad",
  // gh from Debian's archive, in place of winget.
  installGh: "sudo apt install gh",
  envProviderHint: "Para quitarlo, borrá la variable de entorno y reiniciá PellMorane.",
});
