// Addresses outside the program that the pages name, open or fill in, in one table.

export const OUTSIDE_LINKS = Object.freeze({
  // The site named in the ChatGPT sign-in sentence.
  chatgptSite: "chatgpt.com",
  // The OpenCode account console, where Go keys are made.
  opencodeConsole: "https://opencode.ai/auth",
  // opencode's browser sign-in listener; a GET here releases its port. 127.0.0.1, which the page's
  // connection policy allows ("localhost" is not in it).
  signInCancel: "http://127.0.0.1:1455/cancel",
  tailscaleDownload: "https://tailscale.com/download",
  playwrightExtension: "https://chromewebstore.google.com/detail/playwright-mcp-bridge/mmlmfjhmonkocbjadbfplnigmagldckm",
  openaiBase: "https://api.openai.com/v1",
  openaiKeys: "https://platform.openai.com/api-keys",
  groqBase: "https://api.groq.com/openai/v1",
  groqKeys: "https://console.groq.com/keys",
});
