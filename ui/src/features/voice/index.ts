// Voice: the speech-to-text settings section of the phone access page.

export * from "./voiceLogic";
export { voiceActions, type VoiceDeps } from "./voiceActions";
export { VoiceSection, VOICE_KEY_NOTE } from "./VoiceSection";
