// The frame around every feature, and the slots features fill.
export { Workbench } from "./Workbench";
export { BootScreen, NoProjectPage, OnboardingScreen } from "./screens";
export { WelcomePage } from "./WelcomePage";
export { makeAlertsItem, ZoomItem, type AttentionSource } from "./StatusBar";
export { SIDE_VIEW_TABLE } from "./ActivityBar";
export { badgeText, frameSlots, provide, provideActions, STATUS_LEFT, STATUS_RIGHT, type FrameActions, type FrameSlots, type QuickInputMode, type StatusSlot, type WelcomeSession } from "./slots";
export { continueOnboarding, onboardingGate, onboardingNeeded, screenOf, setModelCount, useOnboardingNeeded, useScreen } from "./onboarding";
