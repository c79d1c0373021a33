// The mark: a rounded square in the brand gradient with a four-point spark.
export function Logo({ size, pulse }: { size: number; pulse?: boolean }) {
  return (
    <svg className={`logo${pulse ? " pulse" : ""}`} width={size} height={size} viewBox="0 0 64 64" aria-hidden="true">
      <defs>
        <linearGradient id="logo-gradient" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#34d399" />
          <stop offset="0.6" stopColor="#10b981" />
          <stop offset="1" stopColor="#047857" />
        </linearGradient>
      </defs>
      <rect x="4" y="4" width="56" height="56" rx="14" fill="url(#logo-gradient)" />
      <path d="M20 44V20h12a8 8 0 0 1 0 16h-6v8z" fill="none" stroke="#0a0d13" strokeWidth="5" strokeLinejoin="round" />
      <path className="spark" d="M46 12l2.2 5.8L54 20l-5.8 2.2L46 28l-2.2-5.8L38 20l5.8-2.2z" fill="#fff" />
    </svg>
  );
}
