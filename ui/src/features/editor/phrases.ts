// CodeMirror's own texts (the find panel, go to line, the merge view's buttons and folds, screen-reader
// notices) in the interface's Spanish. Every editor and every side of a diff takes them from here, as
// `EditorState.phrases` (extensions.ts); no CodeMirror import, so the page's first chunk can show them too.

export const EDITOR_PHRASES: Readonly<Record<string, string>> = Object.freeze({
  // @codemirror/search
  Find: "Buscar",
  Replace: "Reemplazar",
  next: "siguiente",
  previous: "anterior",
  all: "todas",
  "match case": "mayúsculas",
  regexp: "expresión regular",
  "by word": "palabra entera",
  replace: "reemplazar",
  "replace all": "reemplazar todas",
  close: "cerrar",
  "current match": "coincidencia actual",
  "on line": "en la línea",
  "replaced $ matches": "se reemplazaron $ coincidencias",
  "replaced match on line $": "se reemplazó la coincidencia de la línea $",
  "Go to line": "Ir a la línea",
  go: "ir",
  // @codemirror/merge
  Accept: "Aceptar",
  Reject: "Rechazar",
  "Revert this chunk": "Revertir este cambio",
  "$ unchanged lines": "$ líneas sin cambios",
  "$ more lines": "$ líneas más",
  // @codemirror/view
  "Control character": "Carácter de control",
  // @codemirror/lint
  Diagnostics: "Diagnósticos",
  "No diagnostics": "Sin diagnósticos",
  // @codemirror/autocomplete
  Completions: "Sugerencias",
  // @codemirror/commands
  "Selection deleted": "Selección borrada",
  // @codemirror/language
  "Folded lines": "Líneas plegadas",
  "Unfolded lines": "Líneas desplegadas",
  to: "a",
  "folded code": "código plegado",
  unfold: "desplegar",
  "Fold line": "Plegar línea",
  "Unfold line": "Desplegar línea",
});
