export { Card, CardHeader, CardTitle, CardDescription, CardContent, CardFooter } from './card';
export { Button, type ButtonProps } from './button';
export { buttonVariants, isShowingProgress, PROGRESS_FILL_MS, type ButtonVariant, type ButtonSize } from './button-variants';
export { Input, type InputProps } from './input';
export { Badge, badgeVariants, type BadgeProps, type BadgeVariant } from './badge';
export { Modal, type ModalProps, type ModalSize } from './modal';
export { ProgressBar, type ProgressBarProps } from './progress-bar';
