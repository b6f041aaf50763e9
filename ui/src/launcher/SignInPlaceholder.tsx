// The sign-in face until the sign-in screen exists: the product's name over
// an empty panel. It offers no form, so it promises nothing it cannot do.
export function SignInPlaceholder() {
  return (
    <div className="h-full flex items-center justify-center p-8" data-testid="sign-in-placeholder">
      <div className="w-full max-w-md text-center">
        <h1 className="text-3xl font-bold tracking-tight text-[hsl(var(--vyr-gold))]">VyR Launcher</h1>
        <div className="mt-6 h-72 rounded-xl glass" aria-hidden="true" />
      </div>
    </div>
  );
}
