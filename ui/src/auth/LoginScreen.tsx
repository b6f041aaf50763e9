// The first screen of a user who is not signed in: sign-in, or registration
// of a new account. A success hands user and token to the auth store, which
// remembers the sign-in through the token record; the root then moves on.
import { useEffect, useState, type ReactNode } from 'react';
import { useForm, type FieldError, type UseFormRegisterReturn } from 'react-hook-form';
import { Eye, EyeOff, Lock, Mail, User as UserIcon } from 'lucide-react';
import { Button, Card, CardContent, CardDescription, CardHeader, CardTitle, Input } from '../components/ui';
import type { AuthResponse, LoginRequest, RegisterRequest, User } from './types';
import { log } from '../lib/log';

export const EMAIL_PATTERN = /^[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}$/i;

/** What the screen needs of the store and the native side. */
export interface LoginScreenDeps {
  login(request: LoginRequest): Promise<AuthResponse>;
  register(request: RegisterRequest): Promise<AuthResponse>;
  setUser(user: User, token: string): Promise<void>;
  setLoading(loading: boolean): void;
}

interface SignInValues {
  username: string;
  password: string;
}

interface RegisterValues {
  username: string;
  email: string;
  password: string;
  confirmPassword: string;
}

const SIGN_IN_START: SignInValues = { username: '', password: '' };

interface FieldProps {
  icon: ReactNode;
  type: string;
  placeholder: string;
  field: UseFormRegisterReturn;
  error?: FieldError;
  disabled: boolean;
  trailing?: ReactNode;
}

function Field({ icon, type, placeholder, field, error, disabled, trailing }: FieldProps) {
  return (
    <div className="space-y-1">
      <div className="relative">
        <span className="pointer-events-none absolute z-10 left-3 top-1/2 -translate-y-1/2 text-muted-foreground">{icon}</span>
        <Input
          type={type}
          placeholder={placeholder}
          aria-label={placeholder}
          aria-invalid={error ? true : undefined}
          disabled={disabled}
          className={trailing ? 'pl-10 pr-10' : 'pl-10'}
          {...field}
        />
        {trailing}
      </div>
      {error?.message && (
        <p className="text-sm text-destructive" role="alert" data-field-error={field.name}>
          {error.message}
        </p>
      )}
    </div>
  );
}

export interface LoginScreenViewProps {
  deps: LoginScreenDeps;
  /** Why the last session ended, when the player did not sign out. */
  notice?: string | null;
  /** The user name the sign-in form starts with. */
  initialUsername?: string | null;
}

export function LoginScreenView({ deps, notice, initialUsername }: LoginScreenViewProps) {
  const [mode, setMode] = useState<'sign-in' | 'register'>('sign-in');
  const [showPassword, setShowPassword] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [errorText, setErrorText] = useState('');
  const [noticeShown, setNoticeShown] = useState(true);
  const signIn = useForm<SignInValues>({ defaultValues: { ...SIGN_IN_START, username: initialUsername ?? '' } });
  // A session that ends while the screen is up (it is not, normally) still names its user.
  const { getValues, setValue } = signIn;
  useEffect(() => {
    if (initialUsername && !getValues('username')) setValue('username', initialUsername);
    setNoticeShown(true);
  }, [initialUsername, notice, getValues, setValue]);
  const registration = useForm<RegisterValues>();
  const registering = mode === 'register';

  const passwordType = showPassword ? 'text' : 'password';
  const toggle = (
    <button
      type="button"
      className="absolute right-3 top-1/2 -translate-y-1/2 text-muted-foreground hover:text-foreground disabled:opacity-50"
      aria-label={showPassword ? 'Hide password' : 'Show password'}
      data-testid="toggle-password"
      disabled={submitting}
      onClick={() => setShowPassword((on) => !on)}
    >
      {showPassword ? <EyeOff className="h-4 w-4" data-icon="eye-off" /> : <Eye className="h-4 w-4" data-icon="eye" />}
    </button>
  );
  const iconClass = 'h-4 w-4';

  const onSignIn = async (values: SignInValues) => {
    setSubmitting(true);
    setErrorText('');
    setNoticeShown(false);
    deps.setLoading(true);
    try {
      log.info('Attempting login with:', values.username);
      const response = await deps.login({ username: values.username, password: values.password });
      log.info('Login response:', { success: response?.success, message: response?.message });
      if (response?.success === true && response.user && response.token) {
        await deps.setUser(response.user, response.token);
        log.info('Login successful - token automatically saved for future auto-login');
      } else {
        setErrorText(response?.message || 'Login failed');
      }
    } catch (error) {
      setErrorText('An error occurred during login');
      log.error('Login error:', error);
    } finally {
      setSubmitting(false);
      deps.setLoading(false);
    }
  };

  const onRegister = async (values: RegisterValues) => {
    if (values.password !== values.confirmPassword) {
      setErrorText('Passwords do not match');
      return;
    }
    setSubmitting(true);
    setErrorText('');
    setNoticeShown(false);
    deps.setLoading(true);
    try {
      const response = await deps.register({ username: values.username, email: values.email, password: values.password });
      if (response?.success === true && response.user && response.token) {
        await deps.setUser(response.user, response.token);
      } else {
        setErrorText(response?.message || 'Registration failed');
      }
    } catch (error) {
      setErrorText('An error occurred during registration');
      log.error('Registration error:', error);
    } finally {
      setSubmitting(false);
      deps.setLoading(false);
    }
  };

  const switchMode = () => {
    setMode((m) => (m === 'sign-in' ? 'register' : 'sign-in'));
    setErrorText('');
    signIn.reset(SIGN_IN_START);
    registration.reset();
  };

  const se = signIn.formState.errors;
  const re = registration.formState.errors;

  return (
    <div className="h-full overflow-y-auto flex items-center justify-center p-6" data-testid="login-screen" data-mode={mode}>
      <div className="w-full max-w-md">
        <Card>
          <CardHeader className="items-center text-center">
            <img src="/images/logo.png" alt="Brimvale Logo" width={128} height={128} className="h-32 w-32 mb-2" />
            <CardTitle className="text-foreground dark:text-[hsl(var(--vyr-gold))]">{registering ? 'Join Brimvale' : 'Welcome Back'}</CardTitle>
            <CardDescription>{registering ? 'Create your account to start playing' : 'Sign in to access your account'}</CardDescription>
          </CardHeader>
          <CardContent className="space-y-4">
            {notice && noticeShown && !errorText && (
              <div
                className="rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-sm text-foreground"
                role="status"
                data-testid="sign-out-reason"
              >
                {notice}
              </div>
            )}
            {errorText && (
              <div
                className="rounded-md border border-destructive/40 bg-destructive/15 px-3 py-2 text-sm text-destructive"
                role="alert"
                data-testid="login-error"
              >
                {errorText}
              </div>
            )}
            {registering ? (
              <form key="register" className="space-y-4" noValidate onSubmit={registration.handleSubmit(onRegister)} data-testid="register-form">
                <Field
                  icon={<UserIcon className={iconClass} />}
                  type="text"
                  placeholder="Username"
                  field={registration.register('username', { required: 'Username is required' })}
                  error={re.username}
                  disabled={submitting}
                />
                <Field
                  icon={<Mail className={iconClass} />}
                  type="email"
                  placeholder="Email"
                  field={registration.register('email', {
                    required: 'Email is required',
                    pattern: { value: EMAIL_PATTERN, message: 'Invalid email address' },
                  })}
                  error={re.email}
                  disabled={submitting}
                />
                <Field
                  icon={<Lock className={iconClass} />}
                  type={passwordType}
                  placeholder="Password"
                  field={registration.register('password', {
                    required: 'Password is required',
                    minLength: { value: 6, message: 'Password must be at least 6 characters' },
                  })}
                  error={re.password}
                  disabled={submitting}
                  trailing={toggle}
                />
                <Field
                  icon={<Lock className={iconClass} />}
                  type={passwordType}
                  placeholder="Confirm Password"
                  field={registration.register('confirmPassword', { required: 'Please confirm your password' })}
                  error={re.confirmPassword}
                  disabled={submitting}
                />
                <Button type="submit" variant="vyr" className="w-full" disabled={submitting}>
                  {submitting ? 'Creating Account...' : 'Create Account'}
                </Button>
              </form>
            ) : (
              <form key="sign-in" className="space-y-4" noValidate onSubmit={signIn.handleSubmit(onSignIn)} data-testid="sign-in-form">
                <Field
                  icon={<UserIcon className={iconClass} />}
                  type="text"
                  placeholder="Username"
                  field={signIn.register('username', { required: 'Username is required' })}
                  error={se.username}
                  disabled={submitting}
                />
                <Field
                  icon={<Lock className={iconClass} />}
                  type={passwordType}
                  placeholder="Password"
                  field={signIn.register('password', { required: 'Password is required' })}
                  error={se.password}
                  disabled={submitting}
                  trailing={toggle}
                />
                <p className="text-xs text-muted-foreground">Your login will be automatically remembered for future sessions</p>
                <Button type="submit" variant="vyr" className="w-full" disabled={submitting}>
                  {submitting ? 'Signing In...' : 'Sign In'}
                </Button>
              </form>
            )}
            <Button type="button" variant="ghost" className="w-full" disabled={submitting} onClick={switchMode}>
              {registering ? 'Already have an account? Sign in' : "Don't have an account? Sign up"}
            </Button>
          </CardContent>
        </Card>
      </div>
    </div>
  );
}
