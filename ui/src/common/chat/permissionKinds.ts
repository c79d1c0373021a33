// What each kind of permission request is called, with its icon: the desktop's cards and the phone's.

export const PERMISSION_KINDS: Record<string, [string, string]> = {
  edit: ["Quiere editar un archivo", "edit"],
  write: ["Quiere escribir un archivo", "new-file"],
  bash: ["Quiere ejecutar un comando", "terminal"],
  webfetch: ["Quiere leer una página web", "globe"],
  external_directory: ["Quiere acceder fuera del proyecto", "folder"],
  doom_loop: ["Está repitiendo la misma acción", "warning"],
  read: ["Quiere leer un archivo", "eye"],
  task: ["Quiere lanzar un subagente", "hubot"],
};

export function permissionHead(permission: string): [string, string] {
  return PERMISSION_KINDS[permission] ?? [`Pide permiso: ${permission}`, "shield"];
}
